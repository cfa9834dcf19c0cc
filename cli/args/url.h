// The internet test's base URL as the command line gives it.
#pragma once

#include <string>

namespace linkrate_cli {

// Whether `url` begins with http:// or https:// (any case).
bool is_http_url(const std::string& url);

// What is wrong with `url` when it is not one: the text of the usage error.
std::string not_http_url_error(const std::string& url);

// The base as the library forms its requests from it: without its trailing
// slashes.
std::string base_without_slashes(std::string url);

// The host of an http:// or https:// URL, without brackets, user or port.
std::string url_host(const std::string& url);

}  // namespace linkrate_cli
