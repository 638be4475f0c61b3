// Measuring and cutting texts that peers send, without reading more of them than needed.

export const ELLIPSIS = '…';

const isHighSurrogate = (unit) => unit >= 0xd800 && unit <= 0xdbff;
const isLowSurrogate = (unit) => unit >= 0xdc00 && unit <= 0xdfff;

// `text` up to `max` characters (code points), the rest as one "…". A cut never splits a
// surrogate pair, so no half of a character is ever drawn.
export function clip(text, max) {
  const value = String(text ?? '');
  // No more code units than `max` means no more code points either.
  if (value.length <= max) {
    return value;
  }
  let units = 0;
  for (let points = 0; points < max && units < value.length; points += 1) {
    const pair =
      isHighSurrogate(value.charCodeAt(units)) && isLowSurrogate(value.charCodeAt(units + 1));
    units += pair ? 2 : 1;
  }
  return units >= value.length ? value : value.slice(0, units) + ELLIPSIS;
}

// The length of `text` in UTF-8 bytes, as it came over the mesh; a lone surrogate counts as
// the three bytes of the replacement character it is sent as.
export function utf8Length(text) {
  let bytes = 0;
  for (let i = 0; i < text.length; i += 1) {
    const unit = text.charCodeAt(i);
    if (unit < 0x80) {
      bytes += 1;
    } else if (unit < 0x800) {
      bytes += 2;
    } else if (isHighSurrogate(unit) && isLowSurrogate(text.charCodeAt(i + 1))) {
      bytes += 4;
      i += 1;
    } else {
      bytes += 3;
    }
  }
  return bytes;
}
