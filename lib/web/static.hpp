#pragma once

#include <string>
#include <string_view>

#include "web/app.hpp"

namespace web {

// Serves the files under `dir` at the URL prefix `prefix`: adds one GET route prefix + "*".
// The root is `dir` cleaned, joined to app.fileRoot() unless absolute; nothing checks at
// registration that it exists. Each request finds a root that is missing or no directory
// (a regular file too) as it finds a missing file: 404. Each request decodes and cleans the rest of
// its path, refuses names that could leave the root (404), redirects a directory asked for without
// a trailing "/" (301), answers a directory with its index.html (never a listing) and hands the
// file to serveContent. Nothing is cached: every request looks the file up anew.
void registerStatic(App& app, std::string_view prefix, std::string_view dir);

// The root registerStatic uses for `dir`.
std::string staticRoot(std::string_view fileRoot, std::string_view dir);

}  // namespace web
