// What the page builds once a session exists, loaded as one piece after the sign-in gate: the
// screens and the libraries they draw with never delay the gate.
export { DataAnalysisManager } from '../analysis/DataAnalysisManager.js';
export { UserInterfaceManager } from '../account/UserInterfaceManager.js';
export { UIManager } from '../shell/UIManager.js';
export { AssistantInterface } from '../chat/AssistantInterface.js';
export { visualizationExamples } from '../chat/visualizationExamples.js';
export { ToolManager } from '../property-editor/ToolManager.js';
export { EventManager } from '../window/EventManager.js';
export { preferencesManager } from '../settings/PreferencesManager.js';
export { documentUIManager } from '../documents/DocumentUIManager.js';
export { changelogService } from '../changelog/ChangelogService.js';
