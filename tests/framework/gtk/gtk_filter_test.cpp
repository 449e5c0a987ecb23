// The dialog filters: GTK's patterns are case-sensitive, ours must not be.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include "framework/gtk/gtk_backend.hpp"

namespace {

// Checks each row twice: the exact pattern text, then what a real GTK filter accepts with it.
TEST(GtkDialogFilter, PatternsMatchEveryLetterCase) {
    struct Case {
        const char* extension;
        const char* pattern;
        std::vector<const char*> matching;
        std::vector<const char*> other;
    };
    // Letters become two-case sets while digits and inner dots stay, so "x7" gives "*.[xX]7". A
    // lone "*" gets no "*." prefix, so "anything" matches without a dot.
    const Case cases[] = {
        {"pdf",
         "*.[pP][dD][fF]",
         {"a.pdf", "B.PDF", "c.PdF", "x.y.pdf"},
         {"a.pdfx", "pdf", "a.df"}},
        {"SLDPRT", "*.[sS][lL][dD][pP][rR][tT]", {"part.sldprt", "PART.SLDPRT"}, {"part.sldasm"}},
        {"tar.gz", "*.[tT][aA][rR].[gG][zZ]", {"a.TAR.GZ", "a.tar.gz"}, {"a.tgz"}},
        {"*", "*", {"anything", "a.b"}, {}},
        {"x7", "*.[xX]7", {"a.X7"}, {"a.x8"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.extension);
        const std::string pattern = velto::fw::gtk_case_insensitive_pattern(c.extension);
        EXPECT_EQ(pattern, c.pattern);
        GtkFileFilter* filter = gtk_file_filter_new();
        // A new filter starts with a floating reference; sinking it makes the loop the owner, so
        // the unref below releases it.
        g_object_ref_sink(filter);
        gtk_file_filter_add_pattern(filter, pattern.c_str());
        const auto matches = [&](const char* name) {
            GtkFileFilterInfo info{};
            // GTK skips a rule whose needed fields are not flagged here, so without this no name
            // would match.
            info.contains = GTK_FILE_FILTER_DISPLAY_NAME;
            info.display_name = name;
            return gtk_file_filter_filter(filter, &info) == TRUE;
        };
        for (const char* name : c.matching)
            EXPECT_TRUE(matches(name)) << name;
        for (const char* name : c.other)
            EXPECT_FALSE(matches(name)) << name;
        g_object_unref(filter);
    }
}

}  // namespace
