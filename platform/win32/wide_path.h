#pragma once
// Conversions between the engine's narrow paths (the ANSI code page) and the
// wide paths of the W functions, for the Win32 layer and its tests.

#include <string>
#include <string_view>

namespace qv::win32 {

// The narrow form of a wide name or path. A UTF-16 unit with no form in the
// code page becomes '?' and its four upper-case hexadecimal digits; '?' is
// never part of a Windows name, so the result stands for this one name.
std::string ToNarrow(std::wstring_view wide);

// The wide form of a narrow path, the escapes above read back. False for
// bytes that are not text in the code page (a lead byte with no second
// byte, or a '?' escape that is not whole).
bool ToWide(std::string_view narrow, std::wstring* wide);

// The path as the W functions are given it: unchanged while it is short,
// in the \\?\ form (made absolute, separators made '\') when it is too long
// for the plain form.
std::wstring ToSystemPath(const std::wstring& path);
// The \\?\ form of any path, whatever its length.
std::wstring LongForm(const std::wstring& path);
// The path without a \\?\ prefix, as the user writes it.
std::wstring ShortForm(const std::wstring& path);

// UTF-8 from a wide text, and from a narrow text in the code page, for
// output that is written as UTF-8 whatever the code page.
std::string Utf8FromWide(std::wstring_view wide);
std::wstring WideFromUtf8(std::string_view utf8);

}  // namespace qv::win32
