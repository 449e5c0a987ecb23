/*
 * Connects the page's chat commands to the conversation and the agentic loop. The table pairs each
 * command name with its handler and declares that the command holds AppState while it runs. A
 * handler reads its arguments, takes the held state and answers with JSON. The prompt, reset and
 * reading commands then take conversation_lock inside the AppState hold, and that order must stay
 * the same everywhere to avoid a deadlock. Sending a message leaves the conversation to
 * run_agentic_loop and takes no conversation_lock here.
 */
#include "chat/commands.hpp"

#include <mutex>

#include "chat/log.hpp"
#include "chat/service.hpp"
#include "records/result.hpp"
#include "state/app_state.hpp"

namespace velto::chat {

namespace {

using json = nlohmann::json;
constexpr std::string_view commands_target = "Velto::chat::commands";
constexpr std::string_view conversation_target = "Velto::chat::conversation_commands";

// The state is fetched twice on purpose: app_state is the shared handle that goes into the
// service, while held gives the loop access to the state this command already holds. A missing
// userId becomes "default_user", and a missing maxIterations the default limit.
Result<json> chat_send_message(fw::Call& call) {
    VELTO_TRY(message, call.args().read<std::string>("message"));
    VELTO_TRY(user_id, call.args().optional<std::string>("userId"));
    VELTO_TRY(max_iterations, call.args().optional<std::uint32_t>("maxIterations"));
    VELTO_TRY(app_state, call.state<state::SharedAppState>("state"));
    VELTO_TRY(held, call.held<state::SharedAppState>("state"));
    VELTO_TRY(azure_state, call.state<azure::SharedAzureApiState>("azureState"));

    ChatService service{
        .user_id = user_id.value_or("default_user"),
        .app_state = std::move(app_state),
        .azure_state = std::move(azure_state),
    };
    auto result = run_agentic_loop(service, *held, turn_host(call.app()), message,
                                   max_iterations.value_or(default_max_iterations));
    if (!result) {
        chat_log(commands_target).error("❌ Chat failed: {}", result.error().message);
        return std::move(result).error();
    }
    return to_json(*result);
}

// Changes the prompt without emptying the history; the messages after the leading one stay.
Result<json> llm_update_system_prompt(fw::Call& call) {
    VELTO_TRY(prompt, call.args().read<std::string>("newPrompt"));
    VELTO_TRY(held, call.held<state::SharedAppState>("state"));
    auto& log = chat_log(conversation_target);
    log.info("Updating conversation system prompt");
    {
        std::lock_guard guard(held->conversation_lock);
        auto& conversation = *held->conversation;
        // Both calls are needed: the first changes the stored prompt that a later reset without a
        // prompt returns to, the second the leading message in the present history. One lock
        // covers both, so no other lock holder sees them disagree. The first copies the prompt
        // because the second moves it away.
        conversation.set_system_prompt(prompt);
        conversation.add_system_message(std::move(prompt));
        log.info("System prompt updated successfully");
    }
    return json(nullptr);
}

Result<json> llm_reset_conversation(fw::Call& call) {
    VELTO_TRY(prompt, call.args().optional<std::string>("systemPrompt"));
    VELTO_TRY(held, call.held<state::SharedAppState>("state"));
    auto& log = chat_log(conversation_target);
    log.info("Resetting conversation");
    {
        std::lock_guard guard(held->conversation_lock);
        // Read before the prompt is moved from. An empty string counts as given and replaces the
        // stored prompt; only an absent one keeps it.
        const bool given = prompt.has_value();
        held->conversation->reset(std::move(prompt));
        log.info(given ? "Conversation reset with new system prompt"
                       : "Conversation reset with existing system prompt");
    }
    return json(nullptr);
}

Result<json> llm_get_conversation_info(fw::Call& call) {
    VELTO_TRY(held, call.held<state::SharedAppState>("state"));
    std::lock_guard guard(held->conversation_lock);
    return conversation_info(*held->conversation);
}

Result<json> llm_get_conversation_history(fw::Call& call) {
    VELTO_TRY(held, call.held<state::SharedAppState>("state"));
    // The messages are copied under conversation_lock and turned into JSON after its release,
    // which keeps that lock short for a long history.
    std::deque<ConversationMessage> copy;
    {
        std::lock_guard guard(held->conversation_lock);
        copy = held->conversation->messages();
    }
    return conversation_history(copy);
}

// Each works on AppState from start to end: it waits for the lock in the lock's queue, not on
// a thread of its own (a turn holds it for minutes).
constexpr auto app_state = fw::holds<state::SharedAppState>;

const fw::Command table[] = {
    {"chat_send_message", fw::Runs::task, chat_send_message, app_state},
    {"llm_update_system_prompt", fw::Runs::task, llm_update_system_prompt, app_state},
    {"llm_reset_conversation", fw::Runs::task, llm_reset_conversation, app_state},
    {"llm_get_conversation_info", fw::Runs::task, llm_get_conversation_info, app_state},
    {"llm_get_conversation_history", fw::Runs::task, llm_get_conversation_history, app_state},
};

}  // namespace

fw::CommandTable chat_commands() {
    // The table has static storage, so a CommandTable that refers to it stays valid.
    return table;
}

json conversation_info(const Conversation& conversation) {
    const auto& messages = conversation.messages();
    // The leading message is not counted: system, user and assistant give 2. The empty test keeps
    // the unsigned 0 - 1 from wrapping to a huge number, and the one below keeps front() off an
    // empty deque.
    return {{"message_count", messages.empty() ? 0 : messages.size() - 1},
            {"estimated_tokens", messages.empty() ? 0 : conversation.estimated_tokens()},
            {"max_tokens", conversation.max_tokens()},
            {"has_system_prompt", !messages.empty() && messages.front().role == "system"}};
}

json conversation_history(const std::deque<ConversationMessage>& messages) {
    json list = json::array();
    for (const auto& message : messages) {
        // Stays null when the message has no tool call list; a list that is present but empty
        // becomes [] instead.
        json calls = nullptr;
        if (message.tool_calls) {
            calls = json::array();
            for (const auto& call : *message.tool_calls)
                calls.push_back(
                    {{"id", call.id}, {"name", call.name}, {"arguments", call.arguments}});
        }
        list.push_back(
            {{"role", message.role},
             {"content", message.content},
             {"tool_call_id", message.tool_call_id ? json(*message.tool_call_id) : json(nullptr)},
             {"tool_calls", std::move(calls)}});
    }
    return list;
}

}  // namespace velto::chat
