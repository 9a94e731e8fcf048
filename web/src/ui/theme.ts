// The page's look follows the stored theme preference: light or dark as chosen, or the system's
// setting ("system", and any answer the page does not know).
export type ThemeChoice = 'system' | 'light' | 'dark';

export function themeChoice(value: unknown): ThemeChoice {
  return value === 'light' || value === 'dark' ? value : 'system';
}

const darkQuery = () => (typeof window.matchMedia === 'function' ? window.matchMedia('(prefers-color-scheme: dark)') : null);
let followingSystem: (() => void) | null = null;

export function applyTheme(choice: ThemeChoice): void {
  const root = document.documentElement;
  root.dataset.themeChoice = choice;
  followingSystem?.();
  followingSystem = null;
  if (choice !== 'system') {
    root.dataset.theme = choice;
    return;
  }
  const query = darkQuery();
  const follow = () => {
    root.dataset.theme = query?.matches ? 'dark' : 'light';
  };
  follow();
  if (query) {
    query.addEventListener('change', follow);
    followingSystem = () => query.removeEventListener('change', follow);
  }
}
