// What the web tests share: where the builds are, the charts, running
// native picview.
import { spawnSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";

const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../..");
const fromEnv = (name, fallback) => path.resolve(process.env[name] ?? fallback);

export const webBuild = fromEnv("PICFILTER_WEB_BUILD", path.join(repo, "build/web"));
export const nativeBuild = fromEnv("PICFILTER_NATIVE_BUILD", path.join(repo, "build/native"));

// Every real chart and every example, in a fixed order.
export function charts() {
  const pics = (dir) =>
    fs.readdirSync(dir).filter((f) => f.endsWith(".pic")).sort().map((f) => path.join(dir, f));
  return [...pics(path.join(repo, "tests/data/corpus")), ...pics(path.join(nativeBuild, "examples"))];
}

export function run(program, args, options = {}) {
  const r = spawnSync(program, args, { encoding: "utf8", maxBuffer: 1 << 30, ...options });
  if (r.error) throw r.error;
  if (r.status !== 0 && !options.allowFailure) {
    throw new Error(`${program} ${args.join(" ")} exited ${r.status}: ${r.stderr}`);
  }
  return r;
}

export function picview(args) {
  return run(path.join(nativeBuild, "bin/picview"), args, {
    allowFailure: true,
    env: { ...process.env, SOURCE_DATE_EPOCH: "0" },
  });
}

export function makeScratch(prefix) {
  return fs.mkdtempSync(path.join(os.tmpdir(), prefix));
}
