// A private world for a velto-headless child: its own registry hives, instance folder, XDG
// folders and TMPDIR under one fresh folder, so that a run touches nothing of the user's and two
// runs never meet.
//
//   const { world, env } = headlessWorld('velto-relay-');
//   spawn(program, [], { cwd: world, env });  ...  rmSync(world, { recursive: true, force: true });
import { mkdirSync, mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

export function headlessWorld(prefix) {
  const world = mkdtempSync(join(process.env.TMPDIR ?? tmpdir(), prefix));
  for (const dir of ['hkcu', 'hklm', 'instance', 'config', 'data', 'cache', 'tmp']) mkdirSync(join(world, dir), { mode: 0o700 });
  const env = {
    ...process.env, VELTO_REGISTRY_HKCU: `${world}/hkcu`, VELTO_REGISTRY_HKLM: `${world}/hklm`,
    VELTO_INSTANCE_DIR: `${world}/instance`, XDG_CONFIG_HOME: `${world}/config`, XDG_DATA_HOME: `${world}/data`,
    XDG_CACHE_HOME: `${world}/cache`, XDG_RUNTIME_DIR: world, TMPDIR: `${world}/tmp`, NO_COLOR: '1',
  };
  return { world, env };
}
