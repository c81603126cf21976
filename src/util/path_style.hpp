// Path texts handled by the rules of one system's paths: Windows (drive
// letters, shares, the "\\?\" forms, '\' and '/' both separating) or POSIX
// ('/' alone). Pure text work with no file system involved, so the rules of
// either system can be used, and checked, on the other.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tw {

// How paths are split into parents and joined.
enum class PathStyle { Windows, Posix };

// The parent (nullopt for a root or an empty path).
std::optional<std::string> parent_path_text(PathStyle style, std::string_view path);

// One name joined onto a directory.
std::string join_path_text(PathStyle style, std::string_view dir, std::string_view name);

// Whether the path names the same place from any folder: a POSIX path
// from "/"; a Windows path from a drive's root ("C:\"), a share
// ("\\server\share") or in one of the "\\?\" and "\\.\" forms.
bool is_absolute_path_text(PathStyle style, std::string_view path);

// The path that `path` names when read in `folder` (itself absolute). An
// absolute path stays as written. Any other is joined to the folder and
// its "." and ".." are resolved by the text (never above the root), with
// the separators of the style; the empty path names the folder. On
// Windows a path from the root ("\data") keeps the folder's drive or
// share, one with a drive but no root ("D:data") is read from the folder
// on the folder's own drive and from the root on another, and a folder in
// the "\\?\" form of a drive or share gives the plain form ("C:\...",
// "\\server\share\...").
std::string resolve_path_text(PathStyle style, std::string_view folder, std::string_view path);

}  // namespace tw
