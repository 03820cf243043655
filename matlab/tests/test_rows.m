% The MEX file's arrays against the wfconv command's CSV and against libwfconv's own read, for
% every layout: scaled and raw, single and envelope (an odd count among them), records of no row
% and of one, scales whose numbers take the exponent form, and records past the arrays' first
% room so that they grow while being read. Ends with "N passed, N failed" and status 1 on a
% failure.
1;

function csv = scaled_csv(time, volts)
  csv = '';  % sprintf would still give the format's text once for no values
  if isempty(time)
    return;
  end
  fields = csv_number_text(time);
  for column = 1:columns(volts)
    fields = strcat(fields, ',', csv_number_text(volts(:, column)));
  end
  csv = sprintf('%s\r\n', fields{:});
end

function csv = raw_csv(index, samples)
  csv = '';  % sprintf would still give the format's text once for no values
  if isempty(index)
    return;
  end
  csv = sprintf([repmat('%d,', 1, columns(samples)), '%d\r\n'], [index, double(samples)]');
end

function same = bitwise_equal(a, b)
  same = isequal(size(a), size(b)) && strcmp(class(a), class(b)) && ...
         isequal(typecast(a(:), 'uint8'), typecast(b(:), 'uint8'));
end

scratch = tempname();
mkdir(scratch);
make = getenv('WFCONV_MAKE_WAVEFORM');
examples = getenv('WFCONV_EXAMPLES');
passed = 0;
failed = {};

% name, make_waveform's arguments ('' for an example file), whether its CSV text is compared
% field by field (the long records are compared with the library bit for bit, and raw by text),
% and the header values XINCR PT_OFF YMULT YOFF YZERO NR_PT and Envelope the struct must hold.
cases = {
  'sine_burst.dat', '', true, [4e-6, 2500, 0.04, 0, 0, 5000], false;
  'envelope.dat', '', true, [4e-6, 300, 0.04, 0, 0, 600], true;
  'odd_envelope.dat', '-e -x 3.3e-9 -p 2 -m 0.0013 -o 14 -z -0.25 7', true, ...
    [3.3e-9, 2, 0.0013, 14, -0.25, 7], true;
  'exponents.dat', '-x 1e-3 -p 7 -m 7.7e-5 -o -3 -z 1e6 300', true, [1e-3, 7, 7.7e-5, -3, 1e6, 300], false;
  'small_volts.dat', '-x 2.5e-11 -p -40 -m 1e-7 -o 0.5 -z 0 300', true, ...
    [2.5e-11, -40, 1e-7, 0.5, 0, 300], false;
  'no_rows.dat', '0', true, [4e-6, 0, 0.04, 0, 0, 0], false;
  'no_envelope_rows.dat', '-e 0', true, [4e-6, 0, 0.04, 0, 0, 0], true;
  'one_row.dat', '1', true, [4e-6, 0, 0.04, 0, 0, 1], false;
  'one_pair.dat', '-e 1', true, [4e-6, 0, 0.04, 0, 0, 1], true;
  'grown.dat', '-p 5 2100001', false, [4e-6, 5, 0.04, 0, 0, 2100001], false;
  'grown_envelope.dat', '-e 2500001', false, [4e-6, 1250000, 0.04, 0, 0, 2500001], true;
};

for k = 1:rows(cases)
  [name, arguments, by_text, values, envelope] = cases{k, :};
  if isempty(arguments)
    record = fullfile(examples, name);
  else
    record = fullfile(scratch, name);
    [status, output] = system(sprintf('%s %s %s', make, arguments, shell_quoted(record)));
    assert(status == 0, output);
  end
  step = 1 + envelope;
  library = library_rows(record, scratch, step);
  [time, volts, header] = wfconv_read(record);
  [index, samples, raw_header] = wfconv_read(record, 'raw');
  [status, ~, scaled_command] = command_run(record, fullfile(scratch, 'scaled.csv'), false);
  assert(status == 1);
  [status, ~, raw_command] = command_run(record, fullfile(scratch, 'raw.csv'), true);
  assert(status == 1);

  checks = {
    'the time is the library''s, bit for bit', bitwise_equal(time, library.time);
    'the volts are the library''s, bit for bit', bitwise_equal(volts, library.volts);
    'the raw samples are the library''s, int8', bitwise_equal(samples, library.samples);
    'the raw index counts samples', isequal(index, (0:rows(samples) - 1)' * step);
    'the raw layout is the command''s CSV', same_text(raw_csv(index, samples), raw_command);
    'the header holds the record''s values', ...
      isequal(fieldnames(header)', {'XINCR', 'PT_OFF', 'YMULT', 'YOFF', 'YZERO', 'NR_PT', 'Envelope'}) ...
      && isequal([header.XINCR, header.PT_OFF, header.YMULT, header.YOFF, header.YZERO, header.NR_PT], values) ...
      && islogical(header.Envelope) && header.Envelope == envelope && isequal(raw_header, header);
  };
  if by_text
    checks(end + 1, :) = {'the scaled layout is the command''s CSV', ...
                          same_text(scaled_csv(time, volts), scaled_command)};
  end
  for c = 1:rows(checks)
    if checks{c, 2}
      passed = passed + 1;
    else
      failed{end + 1} = sprintf('%s: %s', name, checks{c, 1});
    end
  end
end

% A conversion through the MEX file writes the command's CSV byte for byte, and tells its rows.
for raw = [false, true]
  record = fullfile(scratch, 'odd_envelope.dat');
  [~, ~, command_csv] = command_run(record, fullfile(scratch, 'command.csv'), raw);
  rows_written = wfconv_convert(record, fullfile(scratch, 'mex.csv'), raw);
  if same_text(file_bytes(fullfile(scratch, 'mex.csv')), command_csv) && rows_written == 4
    passed = passed + 1;
  else
    failed{end + 1} = sprintf('wfconv_convert (raw %d) writes the command''s CSV', raw);
  end
end

end_tests(scratch, passed, failed);
