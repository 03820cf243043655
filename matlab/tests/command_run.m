% [status, error_line, csv] = command_run(source, output, raw): runs the wfconv command itself
% (WFCONV_BINARY) on source into output, with -u when raw is true, as a user would. error_line is
% its last line that starts with "*** Error - " ('' when none); csv the bytes of the output file
% as a char row ('' when there is none).
function [status, error_line, csv] = command_run(source, output, raw)
  options = '';
  if raw
    options = '-u ';
  end
  [status, console] = system(sprintf('%s %s%s %s < /dev/null', shell_quoted(getenv('WFCONV_BINARY')), ...
                                     options, shell_quoted(source), shell_quoted(output)));
  lines = strsplit(console, "\n");
  errors = lines(strncmp(lines, '*** Error - ', 12));
  error_line = '';
  if ~isempty(errors)
    error_line = regexprep(errors{end}, "\r$", '');
  end
  csv = file_bytes(output);
end
