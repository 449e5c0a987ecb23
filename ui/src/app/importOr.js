// Loads a piece of the page; a failure is printed and becomes the boot's own error text.
export async function importOr(what, load) {
  try {
    return await load();
  } catch (error) {
    console.error(`Failed to import ${what}:`, error);
    throw new Error(`Failed to load ${what}: ${error?.message ?? error}`);
  }
}
