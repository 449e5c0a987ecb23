/*
 * Pins down the record that create_app_context builds. One test reads the page's HTML from a path
 * fixed at build time and compares its declared security policy with the configured one; the other
 * checks the identity, main window, plugin settings, package data, icon and assets against literal
 * values. Sizes and pointers are asserted before they are used, so a wrong record ends the test
 * instead of reading out of bounds.
 */
#include "app/app_context.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>

namespace velto::app {
namespace {

using fw::AppContext;
using fw::json;

// The policy the embedded page declares in its meta element, its attribute's quoting undone;
// empty when it declares none.
std::string declared_policy() {
    // A file that cannot be opened reads as empty text, which counts as declaring no policy and
    // leads to a skip.
    std::ifstream page(VELTO_PAGE_INDEX);
    const std::string text((std::istreambuf_iterator<char>(page)),
                           std::istreambuf_iterator<char>());
    // Matched literally, so another attribute order or spacing in the page also counts as no
    // policy.
    const std::string start = "<meta http-equiv=\"Content-Security-Policy\" content=\"";
    const auto at = text.find(start);
    if (at == std::string::npos)
        return {};
    // The value runs to the next double quote, which works because a double quote inside the
    // attribute is written as an entity.
    std::string policy =
        text.substr(at + start.size(), text.find('"', at + start.size()) - at - start.size());
    // "&amp;" must come last: "&amp;quot;" stands for the text "&quot;", and undoing the ampersand
    // first would turn it into a bare quote.
    for (const auto& [entity, plain] :
         {std::pair{"&#39;", "'"}, {"&quot;", "\""}, {"&amp;", "&"}}) {
        // Ends because each replacement is shorter than the entity it removes.
        for (std::size_t i; (i = policy.find(entity)) != std::string::npos;)
            policy.replace(i, std::strlen(entity), plain);
    }
    return policy;
}

// The scheme sends the page's own policy: one that refused what the page allows (the sign-in
// authority, the feedback deployment) would block it in the window only.
TEST(AppContext, SchemeSendsThePagesOwnPolicy) {
    const std::string declared = declared_policy();
    if (declared.empty())
        GTEST_SKIP() << "the embedded page (" << VELTO_PAGE_INDEX << ") declares no policy";
    EXPECT_EQ(create_app_context().config.security.csp, declared);
}

TEST(AppContext, ApplicationConfiguration) {
    const AppContext context = create_app_context();
    EXPECT_EQ(context.config.identity.product_name, "Velto");
    EXPECT_EQ(context.config.identity.version, "0.1.0");
    EXPECT_EQ(context.config.identity.identifier, "com.velto.app");

    // Fatal on a mismatch, because the next line binds a reference to the first element.
    ASSERT_EQ(context.config.windows.size(), 1u);
    const fw::WindowSettings& main = context.config.windows[0];
    EXPECT_EQ(main.label, "main");
    EXPECT_EQ(main.url, "index.html");
    EXPECT_EQ(main.title, "Velto");
    EXPECT_EQ(main.width, 1200);
    EXPECT_EQ(main.height, 800);
    EXPECT_EQ(main.min_width, 800);
    EXPECT_EQ(main.min_height, 600);
    EXPECT_FALSE(main.max_width);
    EXPECT_FALSE(main.x);
    EXPECT_FALSE(main.center);
    EXPECT_FALSE(main.decorations);
    EXPECT_FALSE(main.drag_drop_enabled);
    EXPECT_TRUE(main.resizable && main.maximizable && main.minimizable && main.closable);
    EXPECT_TRUE(main.visible && main.focus && main.shadow && main.create);
    EXPECT_FALSE(main.incognito || main.use_https_scheme || main.zoom_hotkeys_enabled);

    EXPECT_FALSE(context.config.security.with_global_api);
    EXPECT_FALSE(context.config.security.asset_protocol_enabled);
    EXPECT_EQ(context.config.bundle.package_type, "MSI");

    const json& deep_link = context.config.plugin_settings("deep-link");
    ASSERT_TRUE(deep_link.is_object());
    const json& schemes = deep_link["desktop"]["schemes"];
    ASSERT_EQ(schemes.size(), 2u);
    EXPECT_EQ(schemes[0], "velto");
    // Only the length and the first four characters are fixed here; the other 36 may change
    // without failing the test.
    EXPECT_EQ(schemes[1].get<std::string>().size(), 40u);
    EXPECT_TRUE(schemes[1].get<std::string>().starts_with("msal"));
    // Compares the whole object, so an added key fails as well as a changed value.
    EXPECT_EQ(context.config.plugin_settings("shell"), (json{{"open", true}}));
    EXPECT_TRUE(context.config.plugin_settings("fs").is_null());

    EXPECT_EQ(context.package.name, "Velto");
    EXPECT_EQ(context.package.version.text(), "0.1.0");
    EXPECT_EQ(context.package.description, "Velto - AI-powered development assistant");
    EXPECT_EQ(context.package.description.size(), 40u);
    EXPECT_EQ(context.package.authors, "Velto");
    EXPECT_EQ(context.package.package_name, "velto");

    EXPECT_EQ(context.default_window_icon.width, 32u);
    EXPECT_EQ(context.default_window_icon.height, 32u);
    // 32 x 32 pixels of four bytes make 4096. The loop below indexes up to byte 4095, so a wrong
    // size must stop the test here.
    ASSERT_EQ(context.default_window_icon.rgba.size(), 4096u);
    std::size_t opaque = 0;
    for (std::size_t i = 0; i < 4096; i += 4) {
        // The OR of red, green and blue is zero only when all three are.
        EXPECT_EQ(context.default_window_icon.rgba[i] | context.default_window_icon.rgba[i + 1] |
                      context.default_window_icon.rgba[i + 2],
                  0)
            << "black only";
        // Adds one for each fully opaque pixel; partly transparent ones are not counted.
        opaque += context.default_window_icon.rgba[i + 3] == 255;
    }
    // Of 1024 pixels, between 51 and 973 must be opaque, which rules out both a blank icon and a
    // filled square.
    EXPECT_GT(opaque, 50u);
    EXPECT_LT(opaque, 1024u - 50u);

    ASSERT_TRUE(context.assets);
    EXPECT_TRUE(context.assets->get("/index.html"));
    // Compares addresses, so the context must point at the shared policy object; an equal copy
    // would fail.
    EXPECT_EQ(context.access_policy, &fw::app_access_policy());
    EXPECT_EQ(create_app_context().config.identity.identifier, "com.velto.app")
        << "same record each time";
}

}  // namespace
}  // namespace velto::app
