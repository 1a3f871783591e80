// Log lines: time, level, message. Messages never carry tokens, codes or secrets.
export function createLogger({ quiet = false, write = (line) => process.stdout.write(line) } = {}) {
  const line = (level, message) => write(`${new Date().toISOString()} ${level.padEnd(5)} ${message}\n`);
  return {
    info: (message) => { if (!quiet) line('INFO', message); },
    // Start-up and shut-down lines, shown even when quiet.
    notice: (message) => line('INFO', message),
    warn: (message) => line('WARN', message),
    error: (message) => line('ERROR', message),
  };
}
