/*
 * Builds the two policy pages and the error page as complete HTML documents, with the retention
 * time written out in words. page() turns the retention seconds into text through describeDuration
 * and splices it into fixed markup. errorPage() wraps a title and a reason in the same way. Both
 * go through document(), which supplies the shared head and style.
 */
#include "backend/PolicyPages.h"

#include <algorithm>
#include <cmath>

namespace vexo::backend {

namespace {

// Picks the largest unit that reads well: days only from two days on and only when the count is
// exact, else hours from two hours, minutes from two minutes, seconds below that. E.g. 172800
// gives "2 days", 90000 (25 hours, not whole days) gives "25 hours", and 150 gives "3 minutes"
// because llround rounds 2.5 away from zero.
std::string describeDuration(double seconds)
{
    const auto rounded = [](double value) { return std::to_string(static_cast<long long>(std::llround(value))); };
    if (seconds >= 2 * 86400 && std::fmod(seconds, 86400) == 0)
        return rounded(seconds / 86400) + " days";
    if (seconds >= 2 * 3600)
        return rounded(seconds / 3600) + " hours";
    if (seconds >= 120)
        return rounded(seconds / 60) + " minutes";
    // Anything under one second, zero included, is shown as 1.
    return rounded(std::max(seconds, 1.0)) + " seconds";
}

// Title and body are inserted as they are, with no escaping, so both must already be valid HTML
// text.
std::string document(std::string_view title, std::string_view body)
{
    std::string html;
    html += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
            "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>";
    html += title;
    html += "</title>\n<style>body{font-family:sans-serif;max-width:40em;margin:2em auto;padding:0 1em;line-height:1.5}</style>\n"
            "</head>\n<body>\n";
    html += body;
    html += "</body>\n</html>\n";
    return html;
}

}

std::optional<std::string> PolicyPages::page(std::string_view path, double retentionSeconds)
{
    // Both pages use the same wording, so privacy and terms always state the same period.
    const std::string kept = describeDuration(retentionSeconds);
    // Only these two exact paths have pages; the routes' constructor dereferences the result for
    // both of them.
    if (path == "/docs/privacy.html") {
        return document("Vexo privacy", "<h1>Privacy</h1>\n"
                                        "<p>Vexo searches the web for a picture you choose. This is what happens to it.</p>\n"
                                        "<h2>What is uploaded</h2>\n"
                                        "<p>Only the picture you pick for a search, scaled down and saved as a JPEG. "
                                        "Nothing else from your device is sent with it apart from the app version, "
                                        "a device identifier made by the app, and the number of launches, "
                                        "which the app sends when it starts so it can check for updates.</p>\n"
                                        "<h2>Who can see it</h2>\n"
                                        "<p>Each uploaded picture gets a public web address with a long random name. "
                                        "The app hands that address to the search engines you use (such as Google, Bing, Yandex and Lenso), "
                                        "which fetch the picture from it. Anyone who has the address can open the picture while it is kept.</p>\n"
                                        "<h2>How long it is kept</h2>\n"
                                        "<p>A picture is deleted "
            + kept
            + " after it was uploaded, or sooner, when the app removes it "
              "(it does so when you start a new search or close the preview).</p>\n"
              "<h2>No account, no tracking</h2>\n"
              "<p>There is no account and no sign-in. We do not track you, build a profile, or sell or share anything. "
              "Our server keeps a short log of requests (the address asked for, the result, and the network address "
              "the request came from) to keep the service running and to stop abuse; it holds no picture contents and no keys.</p>\n");
    }
    if (path == "/docs/terms.html") {
        return document("Vexo terms of use", "<h1>Terms of use</h1>\n"
                                             "<p>Vexo lets you search the web with a picture.</p>\n"
                                             "<ul>\n"
                                             "<li>Upload only pictures you are allowed to share. An uploaded picture gets a public web address "
                                             "that search engines fetch.</li>\n"
                                             "<li>Uploads are deleted "
            + kept
            + " after upload, or sooner when the app removes them. "
              "Do not rely on the service to keep anything.</li>\n"
              "<li>Search results come from the search engines themselves; their own terms apply to what they show.</li>\n"
              "<li>There is no account and no tracking. The service is offered as it is, without any guarantee, "
              "and may change or stop.</li>\n"
              "</ul>\n");
    }
    // Any other path, other names under /docs/ included, has no page.
    return std::nullopt;
}

// The title serves both as the document title and as the heading; the reason becomes one
// paragraph.
std::string PolicyPages::errorPage(std::string_view title, std::string_view reason)
{
    std::string body = "<h1>";
    body += title;
    body += "</h1>\n<p>";
    body += reason;
    body += "</p>\n";
    return document(title, body);
}

}
