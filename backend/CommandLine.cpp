/*
 * Turns the backend's arguments into a checked Config. Flags are first collected by name. Then the
 * config file, if one is named, is applied. The other flags are then built into a JSON object and
 * applied over it through the same Config::apply. Only after that is the whole validated, once. So
 * a file may leave something unfinished, such as tls_cert without tls_key, and a flag can complete
 * it.
 */
#include "backend/CommandLine.h"

#include <fstream>
#include <map>
#include <sstream>

namespace vexo::backend {

namespace {

Result<nlohmann::json> readConfigFile(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return Result<nlohmann::json>::failure("cannot read config file " + path);
    std::stringstream text;
    text << file.rdbuf();
    // Parsing without exceptions marks bad JSON as discarded instead of throwing.
    auto json = nlohmann::json::parse(text.str(), nullptr, false);
    if (json.is_discarded())
        return Result<nlohmann::json>::failure("config file " + path + " is not valid JSON");
    return Result<nlohmann::json>::success(std::move(json));
}

}

bool CommandLine::wantsHelp(const std::vector<std::string>& arguments)
{
    // Matches anywhere in the list, even where a flag's value would stand.
    for (const auto& argument : arguments) {
        if (argument == "-h" || argument == "--help")
            return true;
    }
    return false;
}

bool CommandLine::wantsVersion(const std::vector<std::string>& arguments)
{
    for (const auto& argument : arguments) {
        if (argument == "--version")
            return true;
    }
    return false;
}

const char* CommandLine::usage()
{
    return "usage: vexo-backend [--config FILE] [--listen HOST:PORT] [--public-url URL]\n"
           "                    [--data-dir DIR] [--api-key KEY] [--retention SECONDS]\n"
           "                    [--min-free-bytes BYTES] [--tls-cert FILE --tls-key FILE]\n"
           "       vexo-backend --help | --version\n";
}

Result<Config> CommandLine::parse(const std::vector<std::string>& arguments)
{
    static const char* const flags[] = { "--config", "--listen", "--public-url", "--data-dir", "--api-key", "--retention", "--min-free-bytes", "--tls-cert", "--tls-key" };
    std::map<std::string, std::string> values;
    for (size_t index = 0; index < arguments.size(); ++index) {
        std::string name = arguments[index];
        std::optional<std::string> value;
        if (const auto equals = name.find('='); name.starts_with("--") && equals != std::string::npos) {
            value = name.substr(equals + 1);
            name.resize(equals);
        }
        bool known = false;
        for (const char* flag : flags)
            known = known || name == flag;
        // Anything that is not a known flag is an error, positional words included.
        if (!known)
            return Result<Config>::failure("unknown argument " + name);
        if (!value) {
            if (index + 1 >= arguments.size())
                return Result<Config>::failure(name + " needs a value");
            // The next argument is taken as the value whatever it looks like, so "--data-dir
            // --help" sets the data folder to "--help".
            value = arguments[++index];
        }
        // A repeated flag keeps its last value.
        values[name] = *value;
    }

    Config config;
    if (const auto path = values.find("--config"); path != values.end()) {
        auto json = readConfigFile(path->second);
        if (!json)
            return Result<Config>::failure(json.error());
        if (auto error = config.apply(json.value()))
            return Result<Config>::failure(*error + " (in " + path->second + ")");
    }

    // Flags go through the same checks as the file's entries.
    nlohmann::json overrides = nlohmann::json::object();
    static const std::map<std::string, std::string> keys {
        { "--listen", "listen" }, { "--public-url", "public_url" }, { "--data-dir", "data_dir" }, { "--api-key", "api_key" },
        { "--tls-cert", "tls_cert" }, { "--tls-key", "tls_key" }
    };
    for (const auto& [flag, key] : keys) {
        if (const auto value = values.find(flag); value != values.end())
            overrides[key] = value->second;
    }
    if (const auto value = values.find("--retention"); value != values.end()) {
        size_t used = 0;
        double seconds = 0;
        try {
            // stod must use the whole text: "90s" stops after 2 of its 3 characters and is
            // refused. "nan" or "-5" parse here and are then refused by the positive-seconds check
            // in Config::apply.
            seconds = std::stod(value->second, &used);
        } catch (const std::exception&) {
            used = 0;
        }
        if (used == 0 || used != value->second.size())
            return Result<Config>::failure("--retention must be a number of seconds");
        overrides["retention_seconds"] = seconds;
    }
    if (const auto value = values.find("--min-free-bytes"); value != values.end()) {
        const std::string& text = value->second;
        // At most 16 digits keeps stoull from overflowing; the 2^50 ceiling is left to
        // Config::apply.
        if (text.empty() || text.size() > 16 || text.find_first_not_of("0123456789") != std::string::npos)
            return Result<Config>::failure("--min-free-bytes must be a whole number of bytes");
        overrides["min_free_bytes"] = std::stoull(text);
    }
    if (auto error = config.apply(overrides))
        return Result<Config>::failure(*error);
    if (auto error = config.validate())
        return Result<Config>::failure(*error);
    return Result<Config>::success(std::move(config));
}

}
