// The settings view: a tab bar and, per tab, its own content followed by the sections other
// features register for it.
import { el } from "../../shared/dom";
import { textKey } from "../../shared/texts";
import { icon } from "../../shared/ui/icons";
import { languageSelect } from "../../shared/ui/language-select";

export type SettingsTab = "recordings" | "engine" | "appearance" | "language";

export interface SettingsSection {
  tab: SettingsTab;
  order: number;
  render: () => HTMLElement | null;
  /** The name of a built-in section this one takes the place of. */
  replaces?: string;
}

const tabs: { id: SettingsTab; labelKey: string; iconName: string }[] = [
  { id: "recordings", labelKey: "settingsTabRecordings", iconName: "record.circle" },
  { id: "engine", labelKey: "settingsTabEngine", iconName: "slider" },
  { id: "appearance", labelKey: "settingsTabAppearance", iconName: "macwindow" },
  { id: "language", labelKey: "settingsTabLanguage", iconName: "globe" },
];

const sections: SettingsSection[] = [];
const tabContent = new Map<SettingsTab, () => HTMLElement[]>();
let currentTab: SettingsTab = "recordings";

export function registerSettingsSection(section: SettingsSection): void {
  sections.push(section);
}

/** Sets a tab's own content (the views of the settings feature fill it). */
export function setSettingsTabContent(tab: SettingsTab, build: () => HTMLElement[]): void {
  tabContent.set(tab, build);
}

/** The sections of a tab in ascending order; a replaced built-in name is left out by its owner. */
export function sectionsOf(tab: SettingsTab): SettingsSection[] {
  return sections.filter((s) => s.tab === tab).sort((a, b) => a.order - b.order);
}

export function isSectionReplaced(name: string): boolean {
  return sections.some((s) => s.replaces === name);
}

setSettingsTabContent("language", () => [
  el(
    "section",
    { className: "settings-group", attrs: { "data-section": "language" } },
    el("h2", { className: "settings-heading", text: textKey("settingsLanguageTitle") }),
    languageSelect(),
    el("p", { className: "settings-footnote", text: textKey("settingsLanguageHint") }),
  ),
]);

export function showSettingsTab(tab: SettingsTab): void {
  currentTab = tab;
}

interface KeptField {
  keep: string;
  value: string;
  start: number | null;
  end: number | null;
}

// The text field being typed in when the view is rebuilt keeps its text, focus and selection.
function focusedField(): KeptField | null {
  const active = document.activeElement;
  if (!(active instanceof HTMLInputElement) || !active.dataset.keep) return null;
  let start: number | null = null;
  let end: number | null = null;
  try {
    start = active.selectionStart;
    end = active.selectionEnd;
  } catch {
    // number fields have no selection
  }
  return { keep: active.dataset.keep, value: active.value, start, end };
}

function restoreField(view: HTMLElement, kept: KeptField | null): void {
  if (!kept) return;
  const field = view.querySelector<HTMLInputElement>(`input[data-keep="${CSS.escape(kept.keep)}"]`);
  if (!field) return;
  field.value = kept.value;
  field.dispatchEvent(new Event("input"));
  queueMicrotask(() => {
    if (!field.isConnected) return;
    field.focus();
    try {
      if (kept.start !== null && kept.end !== null) field.setSelectionRange(kept.start, kept.end);
    } catch {
      // number fields have no selection
    }
  });
}

export function renderSettingsView(rerender: () => void): HTMLElement {
  const kept = focusedField();
  const bar = el("div", { className: "settings-tabs", attrs: { role: "tablist" } });
  for (const tab of tabs) {
    const selected = tab.id === currentTab;
    bar.appendChild(
      el(
        "button",
        {
          className: selected ? "settings-tab selected" : "settings-tab",
          attrs: { type: "button", role: "tab", "aria-selected": String(selected), "data-tab": tab.id },
          on: {
            click: () => {
              currentTab = tab.id;
              rerender();
            },
          },
        },
        icon(tab.iconName, 16),
        el("span", { text: textKey(tab.labelKey) }),
      ),
    );
  }
  const body = el("div", { className: "settings-body", attrs: { "data-tab": currentTab } });
  for (const part of tabContent.get(currentTab)?.() ?? []) body.appendChild(part);
  for (const section of sectionsOf(currentTab)) {
    try {
      const element = section.render();
      if (element) body.appendChild(element);
    } catch (err) {
      console.error("settings section failed", err);
    }
  }
  const view = el("section", { className: "view settings-view", attrs: { "data-view": "settings" } }, el("h1", { className: "view-title", text: textKey("settingsTitle") }), bar, body);
  restoreField(view, kept);
  return view;
}
