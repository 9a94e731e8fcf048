#include "util/regex_linear.hpp"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <array>

#include <fmt/format.h>

namespace kestrune::util {

namespace {
// Active states of one step, three ints each; far more than the patterns this serves can have at
// once (the matcher merges repeated states), and small enough for the stack.
constexpr std::size_t kWorkspaceInts = 3 * 1024;
}  // namespace

struct LinearRegex::Code {
    pcre2_code* code = nullptr;
    pcre2_match_context* context = nullptr;
    ~Code() {
        pcre2_match_context_free(context);
        pcre2_code_free(code);
    }
};

Result<LinearRegex> LinearRegex::compile(std::string_view pattern, RegexOptions options) {
    // The leading ".*?" lets one pass from the start stand for a search from every position.
    const std::string anywhere = "(?s).*?(?:" + std::string(pattern) + ")";
    std::uint32_t flags = PCRE2_UTF | PCRE2_UCP | PCRE2_DOLLAR_ENDONLY;
    if (options.case_insensitive) flags |= PCRE2_CASELESS;
    int error_code = 0;
    PCRE2_SIZE error_offset = 0;
    auto code = std::make_shared<Code>();
    code->code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(anywhere.data()), anywhere.size(), flags, &error_code,
                               &error_offset, nullptr);
    if (code->code == nullptr) {
        PCRE2_UCHAR message[256];
        pcre2_get_error_message(error_code, message, sizeof message);
        return fail(AppError::invalid(fmt::format("{}", reinterpret_cast<const char*>(message))));
    }
    code->context = pcre2_match_context_create(nullptr);
    if (code->context == nullptr) return fail(AppError::internal("out of memory for a regular expression"));
    return LinearRegex(std::move(code));
}

SearchStatus LinearRegex::search(std::string_view text) const {
    std::unique_ptr<pcre2_match_data, decltype(&pcre2_match_data_free)> data(pcre2_match_data_create(1, nullptr),
                                                                            &pcre2_match_data_free);
    if (!data) return SearchStatus::GaveUp;
    std::array<int, kWorkspaceInts> workspace{};
    const int rc = pcre2_dfa_match(code_->code, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0,
                                   PCRE2_ANCHORED | PCRE2_DFA_SHORTEST, data.get(), code_->context, workspace.data(),
                                   workspace.size());
    if (rc == PCRE2_ERROR_NOMATCH) return SearchStatus::NotFound;
    if (rc < 0) return SearchStatus::GaveUp;
    return SearchStatus::Found;
}

}  // namespace kestrune::util
