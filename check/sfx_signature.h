// Recognising a self-extracting ZIP by the text its stub carries.
#pragma once

#include <string_view>

#include "run_state.h"

namespace krondell {

/// Composes the signature text in state.signature.
void compose_signature(run_state& state);

/// True when the signature occurs in the file, searched through a window of
/// 24 bytes that moves one byte at a time.
bool find_sfx_signature(run_state& state, std::string_view path);

}  // namespace krondell
