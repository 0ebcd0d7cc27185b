// Encoders for the files texts carry, written from the formats' own
// descriptions (uuencode(5), xxencode's alphabet, RFC 2045's base64), for
// tests that need such texts made in the test.
#pragma once

#include <string>
#include <string_view>

namespace krondell::test {

/// "begin 644 NAME", the uuencoded lines (45 bytes each), "`" and "end",
/// lines ending in `eol`.
std::string uuencoded(std::string_view name, std::string_view data, std::string_view eol = "\n");
/// The same in xxencode's alphabet ("+" before "end").
std::string xxencoded(std::string_view name, std::string_view data, std::string_view eol = "\n");
/// base64 in lines of `line` characters (76 for MIME), no line end after the last.
std::string base64_lines(std::string_view data, std::size_t line = 76, std::string_view eol = "\n");
/// GNU uuencode -m: "begin-base64 644 NAME", base64 lines of 60, "====".
std::string begin_base64(std::string_view name, std::string_view data, std::string_view eol = "\n");
/// A MIME mail of a text part and one base64 attachment named `name`.
std::string mime_mail(std::string_view name, std::string_view data, std::string_view eol = "\r\n");

}  // namespace krondell::test
