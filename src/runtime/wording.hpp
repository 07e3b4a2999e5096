#pragma once
// Counted nouns for messages: "1 exponent", "3 exponents".

#include <string>

namespace tarnwick {

inline std::string counted(long long count, const std::string& one, const std::string& many = "") {
    return std::to_string(count) + " " + (count == 1 ? one : (many.empty() ? one + "s" : many));
}

}  // namespace tarnwick
