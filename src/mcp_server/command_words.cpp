#include "mcp_server/command_words.hpp"

#include <algorithm>

namespace kestrune::mcp_server {
namespace {

bool separates(char c) {
    switch (c) {
        case ' ': case '\t': case '\n': case '\r': case '\f': case '\v':
        case ';': case '|': case '&': case '(': case ')': case '<': case '>': case '`': case '$':
            return true;
        default:
            return false;
    }
}

}  // namespace

std::vector<std::string> command_words(std::string_view text) {
    std::vector<std::string> words;
    std::string word;
    for (char c : text) {
        if (separates(c)) {
            if (!word.empty()) words.push_back(std::move(word));
            word.clear();
        } else if (c != '"' && c != '\'') {
            word.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
        }
    }
    if (!word.empty()) words.push_back(std::move(word));
    return words;
}

bool words_hit(const std::vector<std::string>& command, const std::vector<std::string>& item) {
    if (item.empty() || item.size() > command.size()) return false;
    return std::search(command.begin(), command.end(), item.begin(), item.end()) != command.end();
}

}  // namespace kestrune::mcp_server
