// Console logging with a component prefix and a level filter.
export const LOG_CONFIG = {
  level: 'info',
  components: Object.fromEntries(
    ['app', 'mcpManager', 'llmService', 'assistantInterface', 'statusPanel', 'authInterface', 'UIManager',
      'EventManager', 'UserInterfaceManager', 'toolkitView', 'StorageService', 'ChangelogService']
      .map((name) => [name, true]),
  ),
};

const RANKS = { debug: 0, info: 1, warn: 2, error: 3 };

export class Logger {
  constructor(component = 'default') {
    this.component = component;
    const entry = LOG_CONFIG.components[component];
    this.config = entry && typeof entry === 'object' ? entry : {};
  }

  shouldLog(level, category = null) {
    if (RANKS[level] < RANKS[LOG_CONFIG.level]) return false;
    return !(category && this.config[category] === false);
  }

  #print(sink, level, prefix, message, category, details) {
    if (this.shouldLog(level, category)) sink(`${prefix} [${this.component}]${prefix === '🧪' ? ' DEV:' : ''}`, message, ...details);
  }

  debug(message, category = null, ...details) { this.#print(console.log, 'debug', '🔍', message, category, details); }
  info(message, category = null, ...details) { this.#print(console.log, 'info', 'ℹ️', message, category, details); }
  warn(message, category = null, ...details) { this.#print(console.warn, 'warn', '⚠️', message, category, details); }
  error(message, category = null, ...details) { this.#print(console.error, 'error', '❌', message, category, details); }
  success(message, category = null, ...details) { this.#print(console.log, 'info', '✅', message, category, details); }
  dev(message, category = null, ...details) { this.#print(console.log, 'debug', '🧪', message, category, details); }
}

export const createLogger = (component) => new Logger(component);
export const appLogger = new Logger('app');
