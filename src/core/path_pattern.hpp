// Path patterns: watch paths and exclusions written with '*' and '?' in
// their components, split and normalised as text and expanded against the
// file system.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tw {

// The root component of a split path pattern on this platform.
inline constexpr std::string_view kPathRoot = "/";

// Splits a path pattern into components: a drive or UNC prefix, the root,
// then the names. Both '\\' and '/' separate; repeated separators and "."
// inside the path vanish, a leading "." stays, ".." is kept.
std::vector<std::string> split_path_pattern(std::string_view pattern);

// Split components with ".." resolved lexically: a ".." removes the name
// before it (a wildcard name too), vanishes right after the root, and
// stays at the start of a relative pattern. A leading "." stays; a
// relative pattern that resolves to nothing is ".".
std::vector<std::string> normalize_path_components(std::vector<std::string> parts);

// The existing paths matching a path pattern whose components may hold
// '*' and '?' (both '\' and '/' separate components), each once, in the
// order found; a link is there whether or not what it leads to is. The
// pattern is normalised first, so "*\.." costs nothing: the work is
// bounded by the directory entries that match. A pattern holding a NUL
// byte matches nothing.
std::vector<std::string> expand_path_pattern(std::string_view pattern);

}  // namespace tw
