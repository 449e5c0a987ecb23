#pragma once
// The ten backend commands offered to the web interface.

#include "framework/command.hpp"

namespace velto::azure {

// get_documents, upload_document, delete_document, query_documents, check_rag_health,
// search_web, azure_api_set_auth_token, azure_api_get_auth_token, azure_api_get_usage_stats,
// azure_api_execute_tool. Each reads its payload arguments first, then the managed
// fw::Shared<AzureApiState>, and holds that lock for its whole call.
fw::CommandTable azure_api_commands();

}  // namespace velto::azure
