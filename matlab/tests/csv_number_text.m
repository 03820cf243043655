% texts = csv_number_text(values): the CSV's text of each real in values, as a cell column,
% written here from the CSV's rule rather than taken from the library: six significant digits,
% rounded halfway up from the value's 16 significant digits, a three-digit exponent below 1e-4
% and from 1e6 on, and no trailing zeros.
function texts = csv_number_text(values)
  texts = cell(numel(values), 1);
  for k = 1:numel(values)
    texts{k} = one_text(values(k));
  end
end

function text = one_text(value)
  if isnan(value)
    text = 'nan';
    return;
  elseif isinf(value)
    text = 'inf';
    if value < 0
      text = '-inf';
    end
    return;
  elseif value == 0
    text = '0';
    return;
  end
  sign = '';
  if value < 0
    sign = '-';
    value = -value;
  end
  sixteen = sprintf('%.15e', value);  % d.ddddddddddddddde+XX
  digits = [sixteen(1), sixteen(3:17)];
  exponent = str2double(sixteen(19:end));
  six = str2double(digits(1:6));
  if digits(7) >= '5'
    six = six + 1;
  end
  if six >= 1e6
    six = six / 10;
    exponent = exponent + 1;
  end
  six_digits = sprintf('%06d', six);
  if exponent < -4 || exponent >= 6
    mantissa = strip_zeros([six_digits(1), '.', six_digits(2:end)]);
    exponent_sign = '+';
    if exponent < 0
      exponent_sign = '-';
    end
    text = sprintf('%s%se%s%03d', sign, mantissa, exponent_sign, abs(exponent));
  elseif exponent >= 0
    text = [sign, strip_zeros([six_digits(1:exponent + 1), '.', six_digits(exponent + 2:end)])];
  else
    text = [sign, strip_zeros(['0.', repmat('0', 1, -exponent - 1), six_digits])];
  end
end

% Drops the trailing zeros of a decimal fraction, and its point when nothing follows it.
function text = strip_zeros(text)
  text = regexprep(text, '0+$', '');
  text = regexprep(text, '\.$', '');
end
