#include "util/regex_linear.hpp"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <algorithm>
#include <array>
#include <limits>

#include <fmt/format.h>

namespace kestrune::util {

namespace {
// Active states of one step, three ints each; far more than the patterns this serves can have at
// once (the matcher merges repeated states), and small enough for the stack.
constexpr std::size_t kWorkspaceInts = 3 * 1024;

// What a position costs beyond weeding out duplicates: the steps of its few states and the callout.
constexpr std::uint64_t kUnitsPerPosition = 16;

// What one metered search has spent. PCRE2 calls `meter_callout` before every pattern item it
// reaches (automatic callouts), at the byte offset the matcher stands on.
struct Meter {
    const int* workspace = nullptr;
    std::uint64_t limit = 0;
    std::uint64_t spent = 0;
    PCRE2_SIZE position = PCRE2_UNSET;
    std::uint64_t carried = 0;  // states carried into this position
    std::uint64_t reached = 0;  // items reached at this position
};

// A position costs the square of its active states, as the matcher compares each state with those
// before it. Those are the states carried from the previous character, which the matcher notes in
// the workspace's second int (kept there to restart a partial match; callouts cannot see counted
// repeats such as `a{0,100}`, whose every count is a state of one item), plus the items reached
// without reading a character, each of which makes a callout. Charged as the callouts come, so a
// search stops inside the position that runs it over.
int meter_callout(pcre2_callout_block* block, void* data) {
    auto& meter = *static_cast<Meter*>(data);
    if (block->current_position != meter.position) {
        meter.position = block->current_position;
        const int carried = meter.workspace[1];
        meter.carried = carried > 0 ? std::min<std::uint64_t>(static_cast<std::uint64_t>(carried), kWorkspaceInts) : 0;
        meter.reached = 1;
        meter.spent += kUnitsPerPosition + (meter.carried + 1) * (meter.carried + 1);
    } else {
        ++meter.reached;
        meter.spent += 2 * (meter.carried + meter.reached) - 1;
    }
    return meter.spent > meter.limit ? PCRE2_ERROR_CALLOUT : 0;
}

}  // namespace

struct LinearRegex::Code {
    pcre2_code* code = nullptr;
    pcre2_match_context* context = nullptr;
    bool metered = false;
    ~Code() {
        pcre2_match_context_free(context);
        pcre2_code_free(code);
    }
};

Result<LinearRegex> LinearRegex::compile(std::string_view pattern, RegexOptions options, LinearMetering metering) {
    // The leading ".*?" lets one pass from the start stand for a search from every position.
    const std::string anywhere = "(?s).*?(?:" + std::string(pattern) + ")";
    std::uint32_t flags = PCRE2_UTF | PCRE2_UCP | PCRE2_DOLLAR_ENDONLY;
    if (options.case_insensitive) flags |= PCRE2_CASELESS;
    if (metering == LinearMetering::On) flags |= PCRE2_AUTO_CALLOUT;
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
    code->metered = metering == LinearMetering::On;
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

SearchStatus LinearRegex::search(std::string_view text, SearchBudget& budget) const {
    if (!code_->metered) return SearchStatus::GaveUp;
    std::unique_ptr<pcre2_match_data, decltype(&pcre2_match_data_free)> data(pcre2_match_data_create(1, nullptr),
                                                                            &pcre2_match_data_free);
    // The callout's data is this search's own, so it cannot go in the shared context.
    std::unique_ptr<pcre2_match_context, decltype(&pcre2_match_context_free)> context(
        pcre2_match_context_create(nullptr), &pcre2_match_context_free);
    if (!data || !context) return SearchStatus::GaveUp;
    std::array<int, kWorkspaceInts> workspace;
    workspace[0] = workspace[1] = 0;
    constexpr auto kNoLimit = std::numeric_limits<std::uint64_t>::max();
    const std::uint64_t free_units = SearchBudget::kFreeUnitsPerByte * (text.size() + 1);
    Meter meter{.workspace = workspace.data(),
                .limit = budget.left_ > kNoLimit - free_units ? kNoLimit : free_units + budget.left_};
    pcre2_set_callout(context.get(), &meter_callout, &meter);
    const int rc = pcre2_dfa_match(code_->code, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0,
                                   PCRE2_ANCHORED | PCRE2_DFA_SHORTEST, data.get(), context.get(), workspace.data(),
                                   workspace.size());
    if (meter.spent > free_units) budget.left_ -= std::min(meter.spent - free_units, budget.left_);
    if (rc == PCRE2_ERROR_CALLOUT) {
        budget.left_ = 0;
        budget.exhausted_ = true;
        return SearchStatus::GaveUp;
    }
    if (rc == PCRE2_ERROR_NOMATCH) return SearchStatus::NotFound;
    if (rc < 0) return SearchStatus::GaveUp;
    return SearchStatus::Found;
}

}  // namespace kestrune::util
