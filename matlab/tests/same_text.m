% same = same_text(a, b): whether texts a and b hold the same characters, whatever their empty
% shapes (0x0 from a literal, 1x0 from a file read).
function same = same_text(a, b)
  same = ischar(a) && ischar(b) && numel(a) == numel(b) && all(a(:) == b(:));
end
