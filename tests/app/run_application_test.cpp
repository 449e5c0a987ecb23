/*
 * Checks that create_context_on_big_stack() runs its factory on another thread with a large stack,
 * returns what the factory made, and turns an exception into an error.
 */
#include "app/run_application.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <stdexcept>

namespace velto::app {
namespace {

// Answers 0 when the attributes cannot be read, which then fails the caller's minimum-size check.
std::size_t current_stack_size() {
    pthread_attr_t attributes;
    if (pthread_getattr_np(pthread_self(), &attributes) != 0)
        return 0;
    std::size_t size = 0;
    pthread_attr_getstacksize(&attributes, &size);
    pthread_attr_destroy(&attributes);
    return size;
}

TEST(ShellApplication, ContextIsBuiltOnAThreadWithAnEightMebibyteStack) {
    std::size_t seen = 0;
    bool other_thread = false;
    auto main_thread = pthread_self();
    // The factory writes to locals by reference, so the checks below rely on it having finished
    // when the call returns.
    auto context = create_context_on_big_stack([&] {
        seen = current_stack_size();
        other_thread = !pthread_equal(pthread_self(), main_thread);
        fw::AppContext made;
        made.config.identity.product_name = "built";
        return made;
    });
    ASSERT_TRUE(context.ok()) << context.error().message;
    EXPECT_EQ(context->config.identity.product_name, "built");
    EXPECT_TRUE(other_thread);
    EXPECT_GE(seen, 8u * 1024u * 1024u);
}

TEST(ShellApplication, AFailingContextIsAFixedError) {
    // The return type is spelled out because a body that only throws would otherwise deduce void.
    auto context = create_context_on_big_stack(
        []() -> fw::AppContext { throw std::runtime_error("broken configuration"); });
    ASSERT_FALSE(context.ok());
    // The exception's own text, "broken configuration", does not appear in the error.
    EXPECT_EQ(context.error().message,
              "the generated application context failed while it was being created");
}

}  // namespace
}  // namespace velto::app
