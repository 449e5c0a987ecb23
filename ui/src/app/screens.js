// What the page builds once a session exists, loaded as one piece after the sign-in gate: the
// screens and the libraries they draw with never delay the gate.
export { DataAnalysisManager } from '../analysis/DataAnalysisManager.js';
export { UserInterfaceManager } from '../account/UserInterfaceManager.js';
export { UIManager } from '../shell/UIManager.js';
export { AssistantInterface } from '../chat/AssistantInterface.js';
export { visualizationExamples } from '../chat/visualizationExamples.js';
export { ToolManager } from '../tool-views/ToolManager.js';
export { EventManager } from '../window/EventManager.js';
export { PreferencesManager } from '../settings/PreferencesManager.js';
export { DocumentUIManager } from '../documents/DocumentUIManager.js';
export { ChangelogManager } from '../changelog/ChangelogManager.js';
export { ChangelogService } from '../changelog/ChangelogService.js';
export { FetchPropertiesService } from '../property-editor/FetchPropertiesService.js';
export { CacheManager } from '../services/cacheManager.js';
export { DocumentManager } from '../services/documentManager.js';
export { AzureConversationService } from '../services/azureConversationService.js';
