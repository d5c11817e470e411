// The command-line options of the benches: "--name value" pairs.

/** The value after `name` on the command line, or undefined. */
export const argument = (name) => {
  const at = process.argv.indexOf(name);
  return at < 0 ? undefined : process.argv[at + 1];
};

/** The whole number at or above zero after `name`, else `fallback`. */
export const count = (name, fallback) => {
  const value = Number(argument(name));
  return Number.isInteger(value) && value >= 0 ? value : fallback;
};
