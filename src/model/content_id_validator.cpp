#include "model/content_id_validator.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include "model/model_errors.h"

#include <memory>
#include <pcre2.h>
#include <stdexcept>

namespace scrivana {

namespace {

struct TCodeDeleter {
  void operator()(pcre2_code* code) const { pcre2_code_free(code); }
};
struct TMatchDataDeleter {
  void operator()(pcre2_match_data* data) const { pcre2_match_data_free(data); }
};

// Compiled once; a compiled pattern is safe to share between threads. Without PCRE2_UCP and
// PCRE2_UTF, \w and \d stay ASCII and every byte of a multi-byte character fails them.
const pcre2_code* Pattern() {
  static const std::unique_ptr<pcre2_code, TCodeDeleter> code = [] {
    int error = 0;
    PCRE2_SIZE offset = 0;
    pcre2_code* compiled =
        pcre2_compile(reinterpret_cast<PCRE2_SPTR>(ContentIdPattern.data()),
                      ContentIdPattern.size(), PCRE2_CASELESS, &error, &offset, nullptr);
    if (!compiled)
      throw std::logic_error("the content id pattern does not compile");
    return std::unique_ptr<pcre2_code, TCodeDeleter>(compiled);
  }();
  return code.get();
}

} // namespace

bool TContentIdValidator::isValid(std::string_view aContentId) {
  const pcre2_code* pattern = Pattern();
  std::unique_ptr<pcre2_match_data, TMatchDataDeleter> data(
      pcre2_match_data_create_from_pattern(pattern, nullptr));
  if (!data)
    throw std::bad_alloc();
  // "$" also matches before a final newline; the id must end where the match ends.
  const int rc = pcre2_match(pattern, reinterpret_cast<PCRE2_SPTR>(aContentId.data()),
                             aContentId.size(), 0, 0, data.get(), nullptr);
  if (rc < 0)
    return false;
  const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data.get());
  return ovector[0] == 0 && ovector[1] == aContentId.size();
}

InvalidContentId::InvalidContentId()
    : EServiceError("InvalidContentId", "Provided content id is not valid. Valid pattern is " +
                                            std::string(ContentIdPattern)) {}

} // namespace scrivana
