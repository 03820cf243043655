% write_record(name, header, samples, length_digits): writes a record: the header text blanked
% out to 512 bytes, then '#', the count of the length digits, the digits (length_digits, or the
% count of samples when not given) and the sample bytes (int8 or uint8 values).
function write_record(name, header, samples, length_digits)
  if nargin < 4
    length_digits = sprintf('%d', numel(samples));
  end
  block = [header, repmat(' ', 1, 512 - numel(header))];
  file = fopen(name, 'w');
  fwrite(file, [block, '#', sprintf('%d', numel(length_digits)), length_digits], 'char');
  fwrite(file, typecast(int8(samples(:)'), 'uint8'), 'uint8');
  fclose(file);
end
