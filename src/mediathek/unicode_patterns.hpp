#pragma once
// RE2 spells \s, \d and \b for ASCII only; the Mediathek's patterns mean them for all of
// Unicode, so the classes are written out here once.

// Unicode White_Space.
#define MT_WS "[\\t\\n\\x{0B}\\f\\r \\x{85}\\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}\\x{205F}\\x{3000}]"
