% Octave: wfconv_read of a record of 10 million samples against Octave's own fread at the sample
% offset plus the two formulas, (s - YOFF) * YMULT + YZERO and (i - PT_OFF) * XINCR, with the
% header values already known, as a user would write them; single and envelope records, on
% tmpfs (/dev/shm). Prints one Markdown table of medians over RUNS runs (9 by default) that take
% turns, each first in turn, and whether both give the same doubles, bit for bit.
%
%   octave-cli --path build/release/matlab/mex bench/octave_bench.m
%
% Needs the release build (cmake --workflow --preset release) with Octave installed: its MEX
% files in build/release/matlab/mex, and build/release/tools/make_waveform (or the one
% WFCONV_MAKE_WAVEFORM names).
1;

function [time, volts] = by_fread(name, header, step)
  % The sample block: '#', the count of its length digits, the digits, then the samples.
  file = fopen(name, 'r');
  start = fread(file, 1024, 'uint8=>char')';
  at = find(start == '#', 1);
  fseek(file, at + 1 + str2double(start(at + 1)), 'bof');
  samples = fread(file, header.NR_PT + mod(header.NR_PT, step), 'int8=>double');
  fclose(file);
  volts = reshape((samples - header.YOFF) * header.YMULT + header.YZERO, step, [])';
  time = ((0:step:header.NR_PT - 1)' - header.PT_OFF) * header.XINCR;
end

runs = str2double(getenv('RUNS'));
if isnan(runs)
  runs = 9;
end
generator = getenv('WFCONV_MAKE_WAVEFORM');
if isempty(generator)
  generator = fullfile(fileparts(mfilename('fullpath')), '..', 'build', 'release', 'tools', ...
                       'make_waveform');
end
count = 10000000;
printf('| record | wfconv_read s | fread and formulas s | ratio | same doubles |\n');
printf('|---|---:|---:|---:|---|\n');
layouts = {'single', '', 1; 'envelope', '-e ', 2};
for k = 1:rows(layouts)
  [label, option, step] = layouts{k, :};
  name = sprintf('/dev/shm/wfconv-octave-bench-%d.dat', getpid());
  [status, output] = system(sprintf('%s %s%d %s', generator, option, count, name));
  assert(status == 0, output);
  [~, ~, header] = wfconv_read(name);
  times = zeros(runs, 2);
  for run = 1:runs
    for turn = 0:1
      which = mod(run + turn, 2) + 1;
      start = tic();
      if which == 1
        [time, volts] = wfconv_read(name);
      else
        [time, volts] = by_fread(name, header, step);
      end
      times(run, which) = toc(start);
      clear time volts;
    end
  end
  [time, volts] = wfconv_read(name);
  [fread_time, fread_volts] = by_fread(name, header, step);
  same = isequal(typecast(time, 'uint64'), typecast(fread_time, 'uint64')) && ...
         isequal(typecast(volts(:), 'uint64'), typecast(fread_volts(:), 'uint64'));
  clear time volts fread_time fread_volts;
  delete(name);
  medians = median(times);
  printf('| %s, %d samples | %.3f | %.3f | %.2f | %s |\n', label, count, medians(1), ...
         medians(2), medians(1) / medians(2), mat2str(same));
end
