% quoted = shell_quoted(text): text as one word of sh, in single quotes.
function quoted = shell_quoted(text)
  quoted = ['''', strrep(text, '''', '''\'''''), ''''];
end
