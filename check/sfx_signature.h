// Recognising a self-extracting ZIP by the text its stub carries.
#pragma once

#include <string>
#include <string_view>

namespace krondell {

class dos_system;

/// The self-extractor's text, composed from its character codes.
std::string sfx_signature();

/// True when `signature` occurs in the file, searched through a window of
/// 24 bytes that moves one byte at a time.
bool find_sfx_signature(dos_system& dos, std::string_view path, std::string_view signature);

}  // namespace krondell
