// The sort filter's work: DOS text in, lines ordered case-blind, DOS text out.
#pragma once

#include <string>
#include <string_view>

namespace krondell {

/// Sorts the lines of DOS text (input ends at Ctrl-Z; CR LF or lone LF end
/// a line). Lines compare with a-z taken as A-Z and other bytes as they are;
/// a line that is a prefix of another comes first; equal keys keep their
/// order. `reverse` turns the order round (equal keys still keep theirs).
/// Every output line ends in CR LF.
std::string sort_dos_text(std::string_view input, bool reverse);

}  // namespace krondell
