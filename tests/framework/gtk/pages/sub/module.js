import { base } from "./base.js";
export const answer = base + 1;
