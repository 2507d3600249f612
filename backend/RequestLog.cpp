/*
 * Formats and writes the request log: format() builds one escaped line, and writeLine() puts it
 * out together with its newline.
 */
#include "backend/RequestLog.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace vexo::backend {

namespace {

void appendEscaped(std::string& line, std::string_view text)
{
    static constexpr char digits[] = "0123456789ABCDEF";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        // Space, control bytes, DEL, bytes above ASCII and "%" itself become %XX in upper-case
        // hex: a space gives "%20", and the UTF-8 "é" gives "%C3%A9".
        if (byte <= 0x20 || byte >= 0x7F || c == '%') {
            line += '%';
            line += digits[byte >> 4];
            line += digits[byte & 0xF];
        } else {
            line += c;
        }
    }
}

}

void RequestLog::writeLine(std::string_view text)
{
    // The newline is added to a copy so that the line and its newline go out in the same write.
    std::string line(text);
    line += '\n';
    const char* data = line.data();
    size_t left = line.size();
    while (left > 0) {
        const ssize_t written = ::write(STDOUT_FILENO, data, left);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return; // nobody reads the log any more; serving goes on
        data += written;
        left -= static_cast<size_t>(written);
    }
}

std::string RequestLog::format(std::string_view method, std::string_view path, int status, size_t bytes, double milliseconds, const ClientAddress& client)
{
    std::string line;
    line.reserve(128 + path.size());
    if (method.empty())
        line += '-';
    else
        appendEscaped(line, method);
    line += ' ';
    if (path.empty())
        line += '-';
    else
        appendEscaped(line, path);
    char tail[64];
    // E.g. status 200, 1234 bytes and 0.5 ms give " 200 1234 0.50ms " before the address.
    std::snprintf(tail, sizeof tail, " %d %zu %.2fms ", status, bytes, milliseconds);
    line += tail;
    line += client.text();
    return line;
}

}
