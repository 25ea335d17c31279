#pragma once

#include "platform/rest/rest_types.h"

#include <nlohmann/json.hpp>
#include <string_view>
#include <vector>

namespace scrivana::rest::detail {

// The input arguments of one call, in declared order, each checked against its parameter's kind:
// from a JSON array body; with an empty body from the query, as a JSON array (percent-encoded or
// not) or as name=value pairs. RawJson arguments hold their text exactly as sent. Throws
// EArgumentError naming the first argument it cannot take.
nlohmann::json DecodeArguments(const std::vector<TParamInfo>& inputs, std::string_view body,
                               std::string_view query);

} // namespace scrivana::rest::detail
