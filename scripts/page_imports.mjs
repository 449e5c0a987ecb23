// The page's imports for the layer check (scripts/check_layers.sh), read by a module lexer
// rather than by patterns, so that every way an import may be laid out is seen as the engine
// sees it: over several lines, after another statement, a dynamic import( ) spread over lines.
// It prints a line for each import that names its module by a literal (static, re-export,
// dynamic): "import<TAB>file<TAB>module", and "unreadable<TAB>file<TAB>why" for a file the
// lexer cannot read. The lexer is the page's own (ui/package.json pins it).
//   node page_imports.mjs <the package.json whose es-module-lexer to take> <file>...
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';

const [packageJson, ...files] = process.argv.slice(2);
let lexer;
try {
  lexer = createRequire(packageJson)('es-module-lexer');
} catch {
  console.error(`check_layers: the page's imports are read with es-module-lexer from the packages of ${packageJson}, which are not installed: run scripts/bootstrap.sh`);
  process.exit(2);
}
await lexer.init;

// One line each: no tab or line break of a name may split it.
const field = (text) => String(text).replace(/[\t\r\n]/g, ' ');

const lines = [];
for (const file of files) {
  let imports;
  try {
    [imports] = lexer.parse(readFileSync(file, 'utf8'));
  } catch (error) {
    lines.push(`unreadable\t${field(file)}\t${field(error.message)}`);
    continue;
  }
  // import.meta (-2) names no module; a dynamic import of a computed name has none either.
  for (const { n: name, d: kind } of imports)
    if (kind !== -2 && name !== undefined) lines.push(`import\t${field(file)}\t${field(name)}`);
}
process.stdout.write(lines.length ? `${lines.join('\n')}\n` : '');
