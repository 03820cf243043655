% Memory running out inside wfconv_read and wfconv_convert: their own code (failing_call) with
% one allocation failing, the first, then the second, and so on until a call needs no more,
% under the preloaded failing_allocation_once. Each call must end with the right result, or
% wfconv:outOfMemory and the command's memory message where the library or the gateway could
% not get memory, or Octave's own out-of-memory error where an array could not be had (which a
% MEX file cannot catch); Octave lives on, every sweep meets the library's failure at least once,
% and no file is left open once a call after it has run. Ends with "N passed, N failed".
1;

function count = open_files()
  count = numel(readdir('/proc/self/fd'));
end

scratch = tempname();
mkdir(scratch);
passed = 0;
failed = {};
record = fullfile(scratch, 'envelope.dat');
[status, output] = system(sprintf('%s -e 301 %s', getenv('WFCONV_MAKE_WAVEFORM'), ...
                                  shell_quoted(record)));
assert(status == 0, output);
csv = fullfile(scratch, 'out.csv');
[~, ~, command_csv] = command_run(record, csv, false);
memory_text = 'failing_call: *** Error - unable to allocate memory?';
files_before = open_files();

% The gateway, its arguments after the name, and what a call that ends well must give.
[time, volts] = wfconv_read(record);
[index, samples] = wfconv_read(record, 'raw');
sweeps = {
  'wfconv_read', {}, {time, volts};
  'wfconv_read', {'raw'}, {index, samples};
  'wfconv_convert', {csv, false}, {151};
};
for k = 1:rows(sweeps)
  [gateway, arguments, expected] = sweeps{k, :};
  library_failures = 0;
  bad = {};
  for n = 1:500
    arguments_given = [{record}, arguments];
    try
      result = cell(1, numel(expected));
      [result{:}] = failing_call(n, gateway, arguments_given{:});
      if ~isequal(result, expected) || (strcmp(gateway, 'wfconv_convert') && ...
                                         ~same_text(file_bytes(csv), command_csv))
        bad{end + 1} = sprintf('allocation %d: a wrong result', n);
      end
      if ~failing_call(0)
        break;  % no allocation was left to fail
      end
    catch failure
      if strcmp(failure.identifier, 'wfconv:outOfMemory') && strcmp(failure.message, memory_text)
        library_failures = library_failures + 1;
      elseif ~(strcmp(failure.identifier, 'Octave:bad-alloc') || ...
               ~isempty(regexp(failure.message, '^failing_call: failed to allocate \d+ bytes', 'once')))
        bad{end + 1} = sprintf('allocation %d: %s "%s"', n, failure.identifier, failure.message);
      end
    end
  end
  % A call with nothing failing closes what an ended call left open.
  result = cell(1, numel(expected));
  [result{:}] = failing_call(1e9, gateway, record, arguments{:});
  checks = {
    sprintf('%s: every call ends as it may', gateway), isempty(bad);
    sprintf('%s: the library''s failure is met (%d times)', gateway, library_failures), library_failures > 0;
    sprintf('%s: the sweep ends with a call that needs no more', gateway), n < 500;
    sprintf('%s: no file is left open', gateway), open_files() == files_before;
  };
  for c = 1:rows(checks)
    if checks{c, 2}
      passed = passed + 1;
    else
      failed{end + 1} = checks{c, 1};
    end
  end
  for b = 1:numel(bad)
    failed{end + 1} = bad{b};
  end
end

end_tests(scratch, passed, failed);
