% rows = library_rows(record, scratch): the rows of record as libwfconv reads them in one call
% (the helper WFCONV_DUMP_ROWS), in the MEX file's columns: rows.time, rows.volts and
% rows.samples, with step (1, or 2 for an envelope) columns of volts and samples.
function rows = library_rows(record, scratch, step)
  prefix = fullfile(scratch, 'library');
  [status, output] = system(sprintf('%s %s %s', shell_quoted(getenv('WFCONV_DUMP_ROWS')), ...
                                    shell_quoted(record), shell_quoted(prefix)));
  if status ~= 0
    error('library_rows: %s (%d) for %s', output, status, record);
  end
  rows.time = read_values([prefix, '.time'], 'double', 1);
  rows.volts = read_values([prefix, '.volts'], 'double', step);
  rows.samples = read_values([prefix, '.samples'], 'int8', step);
end

function values = read_values(name, type, step)
  file = fopen(name, 'r');
  values = fread(file, Inf, [type, '=>', type]);
  fclose(file);
  values = reshape(values, step, [])';
  if isempty(values)
    values = zeros(0, step, type);
  end
end
