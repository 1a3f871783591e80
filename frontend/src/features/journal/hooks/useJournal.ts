import { createContext, useContext } from 'react';
import type { HistoryEntry, JournalStatus } from '../../../lib/native';

export interface JournalState {
  /** The most recent runs as last read, newest first; empty until read. */
  history: HistoryEntry[];
  /** Whether the journal works; "on" until the native half says otherwise. */
  status: JournalStatus;
  /** Reads the history and the status again. */
  refresh: () => void;
  /** Resumes an interrupted run, or retries a failed or cancelled one; false when the native half refused. */
  resumeRun: (id: string) => Promise<boolean>;
  /** Stops offering an interrupted run; false when the native half refused. */
  discardRun: (id: string) => Promise<boolean>;
  /** Clears the whole history; false when refused (a run is under way). */
  forgetHistory: () => Promise<boolean>;
}

export const JournalContext = createContext<JournalState | null>(null);

/** The upload journal as the JournalProvider above reads it. */
export function useJournal(): JournalState {
  const state = useContext(JournalContext);
  if (!state) throw new Error('useJournal needs a JournalProvider above it');
  return state;
}
