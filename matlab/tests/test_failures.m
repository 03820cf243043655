% Every failure the MEX files can meet, against the wfconv command on the same files: the error's
% identifier is the outcome's kind, its text the command's message line (names with a '%' and a
% non-ASCII letter in them) after the function's name, which Octave puts before every MEX file's
% error text, a failed conversion leaves the CSV the command leaves, a header
% claiming far more samples than its file holds is the file's own short input (the test runs in
% a 4 GiB address space), no failure leaves a file open, and wrong arguments are
% wfconv:badArgument. Ends with "N passed, N failed" and status 1 on a failure.
1;

function four_outputs(name)
  [a, b, c, d] = wfconv_read(name);
end

function two_outputs(source, destination)
  [a, b] = wfconv_convert(source, destination);
end

function count = open_files()
  count = numel(readdir('/proc/self/fd'));
end

function [identifier, message] = raised(call)
  identifier = '';
  message = '';
  try
    call();
  catch failure
    identifier = failure.identifier;
    message = failure.message;
  end
end

scratch = fullfile(tempname(), 'a % µ folder');
mkdir(scratch);
passed = 0;
failed = {};
function_names = {};

good = fullfile(scratch, 'good.dat');
write_record(good, header_text('500', false), mod(0:499, 256) - 128);
other = fullfile(scratch, 'other %d.dat');
write_record(other, header_text('500', false), zeros(1, 500));
no_block = fullfile(scratch, 'no block.dat');
file = fopen(no_block, 'w');
fwrite(file, [header_text('500', false), repmat(' ', 1, 600)], 'char');
fclose(file);
cut_digits = fullfile(scratch, 'cut digits.dat');
file = fopen(cut_digits, 'w');
text = header_text('500', false);
fwrite(file, [text, repmat(' ', 1, 512 - numel(text)), '#412'], 'char');
fclose(file);
write_record(fullfile(scratch, 'not a record.dat'), header_text('500', false, 'NR_PT'), zeros(1, 500));
write_record(fullfile(scratch, 'short.dat'), header_text('500', false), 1:100, '500');
write_record(fullfile(scratch, 'short envelope.dat'), header_text('500', true), 1:101, '500');
write_record(fullfile(scratch, 'false claim.dat'), header_text('2000000000', false), 1:100, ...
             '2000000000');

files_before = open_files();

% The record, the identifier its read and its conversion give.
reads = {
  fullfile(scratch, 'missing µ %s.dat'), 'wfconv:inputNotOpened';
  fullfile(scratch, 'not a record.dat'), 'wfconv:notARecord';
  no_block, 'wfconv:noSampleBlock';
  cut_digits, 'wfconv:noSampleBlock';
  fullfile(scratch, 'short.dat'), 'wfconv:shortInput';
  fullfile(scratch, 'short envelope.dat'), 'wfconv:shortInput';
  fullfile(scratch, 'false claim.dat'), 'wfconv:shortInput';
};
csv = fullfile(scratch, 'out %s.csv');
for k = 1:rows(reads)
  [record, expected] = reads{k, :};
  for raw = [false, true]
    [status, line, command_csv] = command_run(record, csv, raw);
    command_left = exist(csv, 'file') == 2;
    if command_left
      delete(csv);
    end
    layout = 'scaled';
    if raw
      layout = 'raw';
    end
    [read_identifier, read_message] = raised(@() wfconv_read(record, layout));
    [convert_identifier, convert_message] = raised(@() wfconv_convert(record, csv, raw));
    checks = {
      'the command fails', status == 0 && ~isempty(line);
      'a read fails with its kind', strcmp(read_identifier, expected);
      'a read''s text is the command''s line', strcmp(read_message, ['wfconv_read: ', line]);
      'a conversion fails with its kind', strcmp(convert_identifier, expected);
      'a conversion''s text is the command''s line', ...
        strcmp(convert_message, ['wfconv_convert: ', line]);
      'a conversion leaves the command''s CSV', same_text(file_bytes(csv), command_csv) && ...
        (exist(csv, 'file') == 2) == command_left;
    };
    for c = 1:rows(checks)
      if checks{c, 2}
        passed = passed + 1;
      else
        failed{end + 1} = sprintf('%s (%s): %s', record, layout, checks{c, 1});
      end
    end
    if exist(csv, 'file')
      delete(csv);
    end
  end
end

% The CSVs a conversion may not write, or cannot: the identifier each gives.
conversions = {
  good, 'wfconv:outputRefused';  % the record itself
  other, 'wfconv:outputRefused';  % it holds a record
  fullfile(scratch, 'no such folder', 'a.csv'), 'wfconv:outputRefused';
  '/dev/full', 'wfconv:writeFailed';
};
for k = 1:rows(conversions)
  [destination, expected] = conversions{k, :};
  before = file_bytes(destination);
  [status, line] = command_run(good, destination, false);
  [identifier, message] = raised(@() wfconv_convert(good, destination));
  if status == 0 && strcmp(identifier, expected) && strcmp(message, ['wfconv_convert: ', line]) && ...
     same_text(file_bytes(destination), before)
    passed = passed + 1;
  else
    failed{end + 1} = sprintf('converting into %s: %s "%s", the command "%s"', destination, ...
                              identifier, message, line);
  end
end

if open_files() == files_before
  passed = passed + 1;
else
  failed{end + 1} = sprintf('%d files were left open', open_files() - files_before);
end

% Wrong arguments, each wfconv:badArgument with a text saying what is wrong.
calls = {
  @() wfconv_read();
  @() wfconv_read(5);
  @() wfconv_read({good});
  @() wfconv_read([good; good]);
  @() wfconv_read(good, 'cooked');
  @() wfconv_read(good, 3);
  @() wfconv_read(good, 'raw', 1);
  @() four_outputs(good);
  @() wfconv_convert(good);
  @() wfconv_convert(5, csv);
  @() wfconv_convert(good, 7);
  @() wfconv_convert(good, csv, [true, true]);
  @() wfconv_convert(good, csv, 'yes');
  @() wfconv_convert(good, csv, 1i);
  @() wfconv_convert(good, csv, true, 1);
  @() two_outputs(good, csv);
};
for k = 1:numel(calls)
  [identifier, message] = raised(calls{k});
  if strcmp(identifier, 'wfconv:badArgument') && ~isempty(message)
    passed = passed + 1;
  else
    failed{end + 1} = sprintf('%s: %s "%s"', func2str(calls{k}), identifier, message);
  end
end
if ~exist(csv, 'file')
  passed = passed + 1;
else
  failed{end + 1} = 'a call with wrong arguments wrote a CSV';
end

confirm_recursive_rmdir(false);
rmdir(fileparts(scratch), 's');
for k = 1:numel(failed)
  printf('FAILED: %s\n', failed{k});
end
printf('%d passed, %d failed\n', passed, numel(failed));
exit(numel(failed) > 0);
