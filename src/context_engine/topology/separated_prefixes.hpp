// A set of names made of pieces joined by one separator ('.' for JVM packages, '/' for Go module
// paths), asked whether a text is one of them or lies below one: it equals a member, or begins
// with a member followed by the separator ("com.acme.util" lies below "com.acme"; "com.acmex"
// does not).
//
// The members are kept as a tree of pieces, so one question walks the text once, however many
// members there are and however long the text: testing every member, or hashing every prefix,
// would cost the product of the two on a crafted file.
#pragma once

#include <cstddef>
#include <deque>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace kestrune::context_engine::topology {

class SeparatedPrefixSet {
public:
    explicit SeparatedPrefixSet(char separator);

    void insert(std::string_view name);
    bool empty() const { return members_ == 0; }
    // Whether `text` equals a member or begins with a member followed by the separator.
    bool covers(std::string_view text) const;

private:
    struct Step {
        std::size_t parent;
        std::string_view piece;
        bool operator==(const Step&) const = default;
    };
    struct StepHash {
        std::size_t operator()(const Step& step) const;
    };

    char separator_;
    std::size_t members_ = 0;
    std::deque<std::string> pieces_;                           // owns the text of every piece
    std::vector<bool> is_member_;                              // per tree node; node 0 is the root
    std::unordered_map<Step, std::size_t, StepHash> children_;  // (node, piece) -> child node
};

}  // namespace kestrune::context_engine::topology
