% bytes = file_bytes(name): the bytes of the regular file named name as a char row, '' when
% there is no such file (or it is not a regular file, as /dev/full is not).
function bytes = file_bytes(name)
  bytes = '';
  [info, failed] = stat(name);
  if failed ~= 0 || ~S_ISREG(info.mode)
    return;
  end
  file = fopen(name, 'r');
  bytes = fread(file, Inf, 'uint8=>char')';
  fclose(file);
end
