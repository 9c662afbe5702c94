// Checks on written PDF files through the command-line tools qpdf and poppler.
#pragma once

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include "framework/json.hpp"

namespace norva::test {

struct CommandOutput {
    int status;
    std::string output;
};

inline CommandOutput run_command(const std::string& command)
{
    std::string output;
    std::FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe)
        return {-1, ""};
    std::array<char, 4096> buffer{};
    size_t got;
    while ((got = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
        output.append(buffer.data(), got);
    int status = pclose(pipe);
    return {WEXITSTATUS(status), output};
}

// Adds an A4 page to `doc` that draws `contents` with `font` as its font /F1.
inline void add_page_showing(QPDF& doc, QPDFObjectHandle font, const std::string& contents)
{
    QPDFObjectHandle page = doc.makeIndirectObject(QPDFObjectHandle::parse("<< /Type /Page /MediaBox [0 0 595 842] >>"));
    QPDFObjectHandle fonts = QPDFObjectHandle::newDictionary();
    fonts.replaceKey("/F1", font);
    QPDFObjectHandle resources = QPDFObjectHandle::newDictionary();
    resources.replaceKey("/Font", fonts);
    page.replaceKey("/Resources", resources);
    page.replaceKey("/Contents", QPDFObjectHandle::newStream(&doc, contents));
    doc.addPage(page, false);
}

// The PDF's outline as qpdf reports it, written as "title(page)[children] sibling(page)";
// every bookmark must go to its page with the Fit view, and qpdf --check must accept the file.
inline std::string outline_tree(const std::string& pdf)
{
    auto check = run_command("qpdf --check '" + pdf + "'");
    EXPECT_EQ(check.status, 0) << check.output;
    auto shown = run_command("qpdf --json=2 --json-key=outlines '" + pdf + "'");
    EXPECT_EQ(shown.status, 0) << shown.output;
    if (shown.status != 0)
        return "<unreadable>";
    Json outlines = Json::parse(shown.output)["outlines"];
    std::function<std::string(const Json&)> write = [&](const Json& list) {
        std::string text;
        for (const auto& item : list) {
            if (!text.empty())
                text += " ";
            EXPECT_EQ(item["dest"][1], "/Fit");
            text += item["title"].get<std::string>() + "(" + std::to_string(item["destpageposfrom1"].get<int>()) + ")";
            if (!item["kids"].empty())
                text += "[" + write(item["kids"]) + "]";
        }
        return text;
    };
    return write(outlines);
}

}  // namespace norva::test
