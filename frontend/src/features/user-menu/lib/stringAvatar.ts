/** A colour derived from the text: 31-based hash modulo 2^32, low three bytes as red, green, blue. */
export function stringToColor(text: string): string {
  let hash = 0;
  for (let index = 0; index < text.length; index += 1) {
    hash = (Math.imul(hash, 31) + text.charCodeAt(index)) >>> 0;
  }
  let colour = '#';
  for (let byte = 0; byte < 3; byte += 1) {
    colour += ((hash >>> (byte * 8)) & 0xff).toString(16).padStart(2, '0');
  }
  return colour;
}

// First character as written; a whole code point, so a surrogate pair is never cut in half.
const firstCharacter = (text: string): string => Array.from(text)[0] ?? '';

/** Properties of the avatar: its colour and up to two initials. */
export function stringAvatar(text: string): { sx: { bgcolor: string }; children: string } {
  const pieces = text.split(' ');
  const initials =
    pieces.length > 1 ? firstCharacter(pieces[0]) + firstCharacter(pieces[1]) : firstCharacter(text);
  return { sx: { bgcolor: stringToColor(text) }, children: initials };
}
