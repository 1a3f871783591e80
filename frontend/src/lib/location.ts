// Navigation of the web view, kept in one place so tests can replace it.

export function reloadPage(): void {
  window.location.reload();
}

export function navigateTo(url: string): void {
  window.location.href = url;
}
