#include "util/regex.hpp"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <fmt/format.h>

namespace kestrune::util {

namespace {
// Enough for every pattern this program writes on texts of any size we read, far below what a
// catastrophic backtrack would need.
constexpr std::uint32_t kMatchLimit = 1'000'000;
constexpr std::string_view kMeta = "\\^$.|?*+()[]{}-#/";
}  // namespace

struct Regex::Code {
    pcre2_code* code = nullptr;
    pcre2_match_context* context = nullptr;
    ~Code() {
        pcre2_match_context_free(context);
        pcre2_code_free(code);
    }
};

Result<Regex> Regex::compile(std::string_view pattern, RegexOptions options) {
    std::uint32_t flags = PCRE2_UTF | PCRE2_UCP | PCRE2_DOLLAR_ENDONLY;
    if (options.case_insensitive) flags |= PCRE2_CASELESS;
    int error_code = 0;
    PCRE2_SIZE error_offset = 0;
    auto code = std::make_shared<Code>();
    code->code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), flags, &error_code,
                               &error_offset, nullptr);
    if (code->code == nullptr) {
        PCRE2_UCHAR message[256];
        pcre2_get_error_message(error_code, message, sizeof message);
        return fail(AppError::invalid(
            fmt::format("{} at offset {}", reinterpret_cast<const char*>(message), static_cast<std::size_t>(error_offset))));
    }
    // Without JIT the interpreter runs the same pattern; only slower.
    pcre2_jit_compile(code->code, PCRE2_JIT_COMPLETE);
    code->context = pcre2_match_context_create(nullptr);
    if (code->context == nullptr) return fail(AppError::internal("out of memory for a regular expression"));
    pcre2_set_match_limit(code->context, kMatchLimit);
    return Regex(std::string(pattern), std::move(code));
}

bool Regex::search(std::string_view text) const {
    std::unique_ptr<pcre2_match_data, decltype(&pcre2_match_data_free)> data(
        pcre2_match_data_create_from_pattern(code_->code, nullptr), &pcre2_match_data_free);
    if (!data) return false;
    const int rc = pcre2_match(code_->code, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0, 0, data.get(),
                               code_->context);
    return rc >= 0;
}

RegexFind Regex::find(std::string_view text, std::size_t from) const {
    // One pair is all a find reads (a match with more groups answers 0, still a match), so each
    // thread keeps one block instead of allocating per search; it also keeps the interpreter's
    // frame memory between searches.
    thread_local std::unique_ptr<pcre2_match_data, decltype(&pcre2_match_data_free)> data(
        pcre2_match_data_create(1, nullptr), &pcre2_match_data_free);
    if (!data) return {RegexFind::Outcome::gave_up};
    const int rc = pcre2_match(code_->code, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), from, 0,
                               data.get(), code_->context);
    if (rc == PCRE2_ERROR_NOMATCH) return {RegexFind::Outcome::none};
    if (rc < 0) return {RegexFind::Outcome::gave_up};
    const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data.get());
    return {RegexFind::Outcome::found, static_cast<std::size_t>(ovector[0]), static_cast<std::size_t>(ovector[1])};
}

std::string escape_literal(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (kMeta.find(c) != std::string_view::npos) out += '\\';
        out += c;
    }
    return out;
}

}  // namespace kestrune::util
