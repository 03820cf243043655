// Names and console text as Windows holds them, in portable C++ so that every platform's tests
// can check them: the system's UTF-16 names carried losslessly in the program's byte strings,
// the absolute \\?\ form that lifts the 260-character limit, and the text a console shows.
//
// A Windows name is any sequence of 16-bit units, lone surrogates included. The program carries
// it as WTF-8: UTF-8, where a lone surrogate is encoded like any other code point (ED A0 80 for
// U+D800), so that turning it back yields the very units the system gave.

#ifndef WFCONV_PLATFORM_WINDOWS_TEXT_H_
#define WFCONV_PLATFORM_WINDOWS_TEXT_H_

#include <string>
#include <string_view>

namespace wfconv {

// Returns the WTF-8 form of UTF-16 units, lone surrogates included.
std::string wtf8_from_utf16(std::u16string_view units);

// Returns the UTF-16 units of WTF-8 text: the inverse of wtf8_from_utf16. A byte that is not
// part of a well-formed sequence becomes U+FFFD.
std::u16string utf16_from_wtf8(std::string_view text);

// Returns text as valid UTF-8 for showing it: each lone surrogate, and each byte that is not
// part of a well-formed sequence, becomes U+FFFD.
std::string displayable_utf8(std::string_view text);

// Moves *at past the sequence that starts at text[*at] and tells whether a display shows it as it
// stands: false for a lone surrogate or a byte that is not part of a well-formed sequence, which
// displayable_utf8 replaces with U+FFFD. Takes no memory.
bool next_shown_as_is(std::string_view text, std::size_t* at);

// Returns the \\?\ form of a full path as GetFullPathNameW gives it ("C:\dir\file",
// "\\server\share\file"): "\\?\C:\dir\file", "\\?\UNC\server\share\file". A name already in
// the \\?\ or \\.\ (device) form, or one that is neither drive- nor UNC-rooted, is returned as
// it is.
std::u16string long_path_form(std::u16string_view full_path);

}  // namespace wfconv

#endif  // WFCONV_PLATFORM_WINDOWS_TEXT_H_
