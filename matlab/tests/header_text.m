% text = header_text(nr_pt, envelope, omit): a record's header text claiming nr_pt samples (text),
% of an envelope when envelope is true, without the keyword omit when given.
function text = header_text(nr_pt, envelope, omit)
  if nargin < 3
    omit = '';
  end
  title = 'wfconv test record';
  if envelope
    title = [title, ' Envelope'];
  end
  keywords = {'XINCR', '2.0E-6'; 'PT_OFF', '250'; 'YMULT', '0.04'; 'YOFF', '14'; 'YZERO', '0'; ...
              'NR_PT', nr_pt};
  text = [title, "\r\n"];
  for k = 1:rows(keywords)
    if ~strcmp(keywords{k, 1}, omit)
      text = [text, keywords{k, 1}, ' ', keywords{k, 2}, "\r\n"];
    end
  end
end
