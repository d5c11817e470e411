// How a test types a search into each view that has one: `searchIn[view](page, text)` opens the
// view from the sidebar and types `text` where that view searches.
const inSearchBar = (nav) => async (page, text) => {
  await page.click(`[data-nav="${nav}"]`);
  await page.fill("#search-input", text);
};

export const searchIn = {
  radio: inSearchBar("radio"),
  podcasts: inSearchBar("podcasts"),
  songs: inSearchBar("songs"),
  mediathek: inSearchBar("mediathek"),
  globe: async (page, text) => {
    await page.click('[data-nav="globe"]');
    await page.fill('[data-id="globe-search"]', text);
  },
  /** The broadcast monitor's add sheet; Escape closes it. */
  broadcastAdd: async (page, text) => {
    await page.click('[data-nav="broadcast"]');
    await page.click('[data-tab="stations"]');
    await page.click('[data-id="broadcast-add-open"]');
    await page.fill('[data-id="broadcast-add-search"]', text);
  },
};
