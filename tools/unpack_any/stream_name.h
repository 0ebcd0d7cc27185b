// The name a single compressed stream is unpacked under: what uuencode's
// "begin" line gives, else the archive's own name less its compressor's
// suffix (".TGZ" gives ".TAR").
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "archive_kind.h"

namespace krondell {

std::string single_stream_name(std::string_view archive_path, archive_kind kind,
                               std::span<const std::uint8_t> first_bytes);

}  // namespace krondell
