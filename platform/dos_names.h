// DOS names for host files: 8.3 validity, stateless aliases, the collision
// rule, and wildcard matching on the 8+3 key. Pure functions, no disk.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace krondell {

/// The 11-character FCB form of a name: 8 name characters and 3 extension
/// characters, each padded with spaces.
using name_key = std::array<char, 11>;

/// True for a character DOS accepts in a file name (letters either case).
bool is_dos_name_char(unsigned char ch);

/// The host name as a DOS name (upper case) when it is a valid 8.3 name:
/// 1-8 name characters, optionally a dot and 1-3 extension characters.
std::optional<std::string> as_83_name(std::string_view host_name);

/// Whether as_83_name would give a name (without building it).
bool is_83_name(std::string_view host_name);

/// The alias of a host name in a given round (1, 2, ...). It depends on the
/// name and the round alone, keeps the name's extension (up to three valid
/// characters after its last dot, once dots and spaces at the end are
/// dropped as DOS drops them) and holds only A-Z, 0-9, '_', '-' and '~'.
std::string alias_name(std::string_view host_name, unsigned round);

/// True when an 8.3 name has the form of a short name the host makes (the
/// base ends in '~' and one to four characters: "PROGRA~1", Wine's
/// "PROG~ABC"), which no alias of ours has: an alias always has five or
/// six characters after its '~'.
bool has_host_short_name_form(std::string_view name);

/// The name without the dots and spaces at its end, which DOS and Windows
/// ignore ("GAME.ZIP." is GAME.ZIP).
std::string_view without_trailing_dots(std::string_view name);

/// DOS names for all host names of one folder, in the same order. Each name
/// is wanted by exactly one entry: when several entries want one name none
/// of them keeps it, and that name stays out of use in this folder, so a
/// newcomer can never take over the name of a file that was there before.
/// An entry that cannot be given a unique name gets the empty text.
std::vector<std::string> assign_dos_names(const std::vector<std::string_view>& host_names);

/// The key of a DOS name ("GAME.ZIP" -> "GAME    ZIP").
name_key key_of_name(std::string_view dos_name);

/// The key of a search pattern, with '*' filling the rest of its field with
/// '?'. False when the pattern holds a character that no name can match.
bool key_of_pattern(std::string_view pattern, name_key& key);

/// True when each key character is '?' or equal (case-blind) to the name's.
bool key_matches(const name_key& pattern, const name_key& name);

bool has_wildcards(std::string_view text);

}  // namespace krondell
