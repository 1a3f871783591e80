import type { TFunction } from 'i18next';
import type { ImageProblem } from '../../../lib/native';

const DAMAGE: Record<string, string> = {
  'bad-header': 'check.damage.badHeader',
  'no-end-marker': 'check.damage.noEndMarker',
  'bad-structure': 'check.damage.badStructure',
  'too-small': 'check.damage.tooSmall',
  unreadable: 'check.damage.unreadable',
};

/** One problem of an image in the pilot's words: "no position", "damaged (cut short)", "a copy of a/b.jpg". */
export function problemText(problem: ImageProblem, t: TFunction): string {
  switch (problem.kind) {
    case 'no-position':
      return t('check.problems.noPosition');
    case 'no-time':
      return t('check.problems.noTime');
    case 'duplicate':
      return t('check.problems.duplicate', { of: problem.detail });
    case 'damaged': {
      const why = Object.hasOwn(DAMAGE, problem.detail) ? t(DAMAGE[problem.detail]) : '';
      return why ? `${t('check.problems.damaged')} (${why})` : t('check.problems.damaged');
    }
  }
}
