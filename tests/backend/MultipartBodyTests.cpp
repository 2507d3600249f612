/*
 * These tests check the streaming multipart/form-data reader and the lookup of a boundary in a
 * Content-Type. A reader is built with a boundary, a content callback and a cap on parts. It is
 * fed pieces with feed() and closed with finish(). Only when every step succeeds are its parts()
 * read, with their content gathered through the callback. Each body is read whole and in several
 * piece sizes, and the results must agree, so delimiters split across pieces are exercised.
 */
#include "backend/MultipartBody.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using vexo::backend::MultipartBody;
using vexo::backend::MultipartReader;

namespace {

// One part as a test sees it: the reader's header fields plus the content collected through the
// callback.
struct ReadPart {
    std::string name;
    std::optional<std::string> fileName;
    std::string contentType;
    std::string content;
};

// Reads `body` fed in pieces of `pieceSize` bytes (0: whole); nothing when it is refused.
std::optional<std::vector<ReadPart>> read(std::string_view body, std::string_view boundary, size_t pieceSize = 0, size_t maxParts = 16)
{
    std::vector<std::string> contents;
    // The callback can run many times for one part, once per delivered chunk, so content is
    // appended under the part's index. Returning true lets the reader go on.
    MultipartReader reader(boundary, [&](size_t part, std::string_view content) {
        // The vector only grows, to cover the reported index, so content already collected for
        // other parts is kept.
        contents.resize(std::max(contents.size(), part + 1));
        contents[part].append(content);
        return true;
    }, maxParts);
    bool fine = true;
    // A pieceSize of 0 makes the step the whole body, so the loop runs once. Feeding stops at the
    // first refusal. An empty body runs no feed at all and relies on finish() to refuse it.
    for (size_t at = 0; fine && at < body.size(); at += pieceSize ? pieceSize : body.size())
        fine = reader.feed(body.substr(at, pieceSize ? pieceSize : body.size()));
    // finish() is reached only after every feed succeeded. Its refusal also counts as a refused
    // body, as with a missing close delimiter.
    if (!fine || !reader.finish())
        return std::nullopt;
    std::vector<ReadPart> parts;
    for (size_t index = 0; index < reader.parts().size(); ++index) {
        const auto& part = reader.parts()[index];
        // A part the callback never reported reads as empty content rather than indexing past the
        // collected contents.
        parts.push_back({ part.name, part.fileName, part.contentType, index < contents.size() ? contents[index] : "" });
        // The reader's own byte count for each part must match what the callback delivered.
        EXPECT_EQ(part.size, parts.back().content.size());
    }
    return parts;
}

// However a body is cut into pieces as it arrives, it reads the same.
std::optional<std::vector<ReadPart>> readEveryWay(std::string_view body, std::string_view boundary, size_t maxParts = 16)
{
    // The whole read is the reference. Pieces of 1, 2, 3, 7 and 64 bytes must give the same
    // refusal, or the same number of parts with the same contents.
    const auto whole = read(body, boundary, 0, maxParts);
    for (const size_t pieceSize : { 1, 2, 3, 7, 64 }) {
        const auto cut = read(body, boundary, pieceSize, maxParts);
        EXPECT_EQ(whole.has_value(), cut.has_value()) << "in pieces of " << pieceSize;
        if (whole && cut) {
            EXPECT_EQ(whole->size(), cut->size()) << "in pieces of " << pieceSize;
            for (size_t index = 0; index < std::min(whole->size(), cut->size()); ++index)
                EXPECT_EQ((*whole)[index].content, (*cut)[index].content) << "in pieces of " << pieceSize;
        }
    }
    return whole;
}

// This is the upload as the app shapes it. The content holds a line that starts with the boundary
// but goes on with another character before its line end.
const std::string appBody = "--B\r\nContent-Disposition: form-data; name=\"image\"; filename=\"iwB.jpg\"\r\n"
                            "Content-Type: image/jpeg\r\n\r\n\xFF\xD8\xFF\r\n--Bx\r\n--B--\r\n";

}

TEST(MultipartBody, readsTheAppsUploadWithContentKeptByteForByte)
{
    const auto parts = readEveryWay(appBody, "B");
    ASSERT_TRUE(parts);
    ASSERT_EQ(parts->size(), 1u);
    EXPECT_EQ(parts->front().name, "image");
    EXPECT_EQ(parts->front().fileName, "iwB.jpg");
    EXPECT_EQ(parts->front().contentType, "image/jpeg");
    // "\r\n--Bx" inside the content is not a delimiter line for boundary "B"... but it is
    // for the RFC: the boundary must not occur in content, so only the real one ends it here.
    EXPECT_EQ(parts->front().content, "\xFF\xD8\xFF\r\n--Bx");
}

// Covers text before the first delimiter, spaces after a delimiter, a header name and the
// form-data token in other letter case, an unquoted name, a quoted name with an escaped quote, an
// empty last part and text after the close delimiter.
TEST(MultipartBody, acceptsPreambleEpiloguePaddingAndSeveralParts)
{
    const std::string body = "preamble\r\n--XyZ  \r\ncontent-disposition: FORM-DATA; name=a\r\n\r\n1\r\n"
                             "--XyZ\r\nContent-Disposition: form-data; name=\"b\\\"q\"\r\n\r\n\r\n--XyZ--epilogue";
    const auto parts = readEveryWay(body, "XyZ");
    ASSERT_TRUE(parts);
    ASSERT_EQ(parts->size(), 2u);
    EXPECT_EQ((*parts)[0].name, "a");
    EXPECT_EQ((*parts)[0].content, "1");
    EXPECT_FALSE((*parts)[0].fileName);
    EXPECT_EQ((*parts)[1].name, "b\"q");
    EXPECT_EQ((*parts)[1].content, "");
}

TEST(MultipartBody, refusesMalformedBodies)
{
    const struct {
        const char* what;
        std::string body;
    } cases[] = {
        { "empty", "" },
        { "no delimiter", "just text" },
        { "no close delimiter", "--B\r\nContent-Disposition: form-data; name=\"image\"\r\n\r\nabc" },
        { "content never ends", "--B\r\nContent-Disposition: form-data; name=\"image\"\r\n\r\nabc\r\n--C--\r\n" },
        { "no headers end", "--B\r\nContent-Disposition: form-data; name=\"image\"\r\nabc\r\n--B--" },
        { "no disposition", "--B\r\nContent-Type: image/jpeg\r\n\r\nabc\r\n--B--" },
        { "no part headers at all", "--B\r\n\r\nabc\r\n--B--" },
        { "not form-data", "--B\r\nContent-Disposition: attachment; name=\"image\"\r\n\r\nabc\r\n--B--" },
        { "disposition without name", "--B\r\nContent-Disposition: form-data; filename=\"a\"x\r\n\r\nabc\r\n--B--" },
        { "unterminated quote", "--B\r\nContent-Disposition: form-data; name=\"image\r\n\r\nabc\r\n--B--" },
        { "header line without colon", "--B\r\nContent-Disposition: form-data; name=\"image\"\r\nbogus\r\n\r\nabc\r\n--B--" },
        { "garbage after delimiter", "--Bjunk\r\nContent-Disposition: form-data; name=\"image\"\r\n\r\nabc\r\n--B--" },
        { "huge header section", "--B\r\nContent-Disposition: form-data; name=\"image\"\r\nX: " + std::string(9000, 'a') + "\r\n\r\nabc\r\n--B--" },
    };
    // Each malformed body must be refused both whole and in every piece size.
    for (const auto& testCase : cases)
        EXPECT_FALSE(readEveryWay(testCase.body, "B")) << testCase.what;

    // Seventeen parts go one past the cap of 16 that readEveryWay passes by default.
    std::string manyParts;
    for (int index = 0; index < 17; ++index)
        manyParts += "--B\r\nContent-Disposition: form-data; name=\"p\"\r\n\r\nx\r\n";
    manyParts += "--B--";
    EXPECT_FALSE(readEveryWay(manyParts, "B")) << "more parts than allowed";
}

TEST(MultipartBody, findsTheBoundaryOnlyInAMultipartFormDataType)
{
    const struct {
        const char* contentType;
        std::optional<std::string> boundary;
    } cases[] = {
        { "multipart/form-data; boundary=3F2504E0-4F89-11D3-9A0C-0305E82C3301", "3F2504E0-4F89-11D3-9A0C-0305E82C3301" },
        { "Multipart/Form-Data;boundary=\"a b;c\"", "a b;c" },
        { "multipart/form-data; charset=utf-8; boundary=x", "x" },
        { "multipart/form-data", std::nullopt },
        { "multipart/form-data; boundary=", std::nullopt },
        { "multipart/form-data; boundary=\"\"", std::nullopt },
        { "multipart/mixed; boundary=x", std::nullopt },
        { "application/x-www-form-urlencoded", std::nullopt },
        { "", std::nullopt },
    };
    // The type and parameter names match in any letter case. A quoted value keeps its spaces and
    // semicolons. An empty or missing boundary, and any type other than multipart/form-data, give
    // none.
    for (const auto& testCase : cases)
        EXPECT_EQ(MultipartBody::boundary(testCase.contentType), testCase.boundary) << testCase.contentType;
    EXPECT_FALSE(MultipartBody::boundary("multipart/form-data; boundary=" + std::string(71, 'a'))) << "over 70 characters";
}
