/*
 * Compares header names with only A–Z folded to lower case, and looks up a field over an ordered
 * list of name and value pairs, using that comparison for every entry.
 */
#include "kit/foundation/URLHeaderFields.h"

namespace kit {

static char asciiLower(char c)
{
    // Bytes outside A–Z, non-ASCII ones included, compare exactly.
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool urlHeaderFieldNamesMatch(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (asciiLower(a[i]) != asciiLower(b[i]))
            return false;
    }
    return true;
}

std::optional<std::string> urlHeaderFieldValue(const URLHeaderFieldList& fields, std::string_view name)
{
    std::optional<std::string> value;
    for (auto& [fieldName, fieldValue] : fields) {
        if (!urlHeaderFieldNamesMatch(fieldName, name))
            continue;
        // Example: fields "Accept: a" and "accept: b" give "a, b"; with no match the result stays
        // absent.
        if (value)
            *value += ", " + fieldValue;
        else
            value = fieldValue;
    }
    return value;
}

}
